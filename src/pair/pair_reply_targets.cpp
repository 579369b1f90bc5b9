#include "pair/pair_reply_targets.h"

#include "pair/pair_address.h"

#include <algorithm>

#include <arpa/inet.h>

namespace lumetra {

std::optional<sockaddr_in> pairReplyAddress(std::string_view text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string host(text.substr(0, colon));
    int64_t port = 0;
    if (!readDecimal(text.substr(colon + 1), 1, 65535, port)) {
        return std::nullopt;
    }
    const std::vector<int64_t> numbers = dottedNumbers(host, 0, 255);
    if (numbers.size() != 4 || !(numbers[0] == 127 || isPrivateIPv4(numbers))) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (host.find('\0') != std::string::npos || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return std::nullopt;
    }
    address.sin_port = htons(uint16_t(port));
    return address;
}

void PairReplyTargets::note(const std::string& run, uint64_t sequence, const std::optional<std::string>& reply,
                            const sockaddr_in& source, double now, const std::string& keptRun) {
    auto found = std::find_if(targets_.begin(), targets_.end(), [&](const Target& t) { return t.run == run; });
    if (found == targets_.end()) {
        if (targets_.size() >= limit) {
            // Room for the newcomer: the one heard least lately goes, never the kept run.
            auto oldest = targets_.end();
            for (auto t = targets_.begin(); t != targets_.end(); ++t) {
                if (t->run != keptRun && (oldest == targets_.end() || t->heard < oldest->heard)) {
                    oldest = t;
                }
            }
            if (oldest == targets_.end()) {
                return;
            }
            targets_.erase(oldest);
        }
        targets_.push_back(Target{run, 0, std::nullopt, source, now, 0});
        found = targets_.end() - 1;
    }
    found->heard = now;
    if (sequence > found->newest || found->newest == 0) {
        // Only a newer pulse moves the source: a repeated one may come from anywhere.
        found->newest = sequence;
        found->source = source;
        if (reply) {
            found->reply = pairReplyAddress(*reply);
        }
    }
}

std::vector<PairReplyTargets::Target*> PairReplyTargets::due(double now, double interval,
                                                             const std::string& keptRun) {
    std::erase_if(targets_, [&](const Target& t) { return t.run != keptRun && now - t.heard > forgetAfter; });
    std::vector<Target*> result;
    for (Target& target : targets_) {
        if (target.lastReply == 0 || now - target.lastReply >= interval) {
            result.push_back(&target);
        }
    }
    return result;
}

void PairReplyTargets::dueAtOnce() {
    for (Target& target : targets_) {
        target.lastReply = 0;
    }
}

} // namespace lumetra
