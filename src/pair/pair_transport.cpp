// The pair link's datagrams: sealing and sending, draining and opening,
// the fresh values and sequence numbers.
#include "pair/pair_transport.h"

#include "pair/pair_run_identity.h"

#include <array>
#include <utility>

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra {

namespace {

// The primary listens on every local address, on a port the system picks.
sockaddr_in anyLocalPort() {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return any;
}

// The local address the system sends from toward `peer`; empty when it has
// no route there.
std::string localAddressToward(const sockaddr_in& peer) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe < 0) {
        return {};
    }
    std::string text;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        std::array<char, INET_ADDRSTRLEN> host{};
        if (::inet_ntop(AF_INET, &local.sin_addr, host.data(), host.size()) != nullptr) {
            text = host.data();
        }
    }
    ::close(probe);
    return text;
}

// The text only a current partner's pulses hold: the standby's challenge in
// a primary's pulses, the primary's run identity in a standby's replies.
std::string markerOf(const char* key, const std::string& value) {
    return std::string("\"") + key + "\":\"" + value + "\"";
}

} // namespace

PairTransport::PairTransport(const PairEndpoint& checked, bool sending, std::string package, double epoch,
                             int64_t begin)
    : address_(checked.address),
      package_(std::move(package)),
      epoch_(epoch),
      begin_(begin),
      sending_(sending),
      socket_(sending ? anyLocalPort() : checked.address),
      run_(sending ? newPairRunIdentity() : std::string()),
      challenge_(sending ? std::string() : newPairRunIdentity()) {
    if (sending) {
        const std::string host = localAddressToward(address_);
        if (!host.empty()) {
            replyAddress_ = host + ":" + std::to_string(ntohs(socket_.port()));
        }
    }
    receiver_ = std::make_unique<PairReceiver>(
        socket_, checked.pairKeyBytes, sending ? markerOf("primaryRun", run_) : markerOf("challenge", challenge_));
    // Copied only once nothing can fail: a link that was never made holds no key.
    pairKeyBytes_ = checked.pairKeyBytes;
}

PairTransport::~PairTransport() {
    receiver_.reset();
    OPENSSL_cleanse(pairKeyBytes_.data(), pairKeyBytes_.size());
}

PairPulse PairTransport::pulse(int64_t frame, uint64_t sequence) const {
    PairPulse pulse;
    pulse.package = package_;
    pulse.startUTC = epoch_;
    pulse.startFrame = begin_;
    pulse.frame = frame;
    pulse.sequence = sequence;
    pulse.revision = revision;
    if (sending_) {
        pulse.primaryRun = run_;
        pulse.challenge = answeredChallenge_;
        if (!replyAddress_.empty()) pulse.reply = replyAddress_;
    }
    return pulse;
}

void PairTransport::send(const PairPulse& pulse, const sockaddr_in& to) {
    const std::optional<std::string> datagram = sealPairPulse(pulse, pairKeyBytes_);
    if (!datagram) {
        return;  // cannot be encoded: skipped without a trace
    }
    const int error = socket_.sendTo(datagram->data(), datagram->size(), to);
    if (error != 0) {
        ++sendFailures_;
        lastSendError_ = error;
    }
}

void PairTransport::drain(double now, const Take& take) {
    verifiedInDrain_ = false;
    for (const PairDatagram& datagram : receiver_->take()) {
        take(datagram.bytes.data(), datagram.count, datagram.source, datagram.stamp);
    }
    traffic_.observe(receiveCounts(), verifiedInDrain_, now);
}

PairReceiveCounts PairTransport::receiveCounts() const {
    PairReceiveCounts counts = receiver_->counts();
    counts.unverified += outOfScope_;
    return counts;
}

std::optional<PairPulse> PairTransport::open(const uint8_t* bytes, size_t count) {
    std::optional<PairPulse> pulse =
        verifyPairDatagram(bytes, count, pairKeyBytes_, PairPulseScope{package_, epoch_, begin_});
    if (!pulse) {
        ++outOfScope_;
    }
    return pulse;
}

uint64_t PairTransport::nextSequence(double now) {
    ++sequence_;
    while (!sentLog_.empty() && now - sentLog_.front().first > answerWindow) {
        sentLog_.pop_front();
    }
    sentLog_.emplace_back(now, sequence_);
    return sequence_;
}

bool PairTransport::recentlySent(uint64_t sequence, double now) const {
    for (const auto& [at, sent] : sentLog_) {
        if (sent == sequence) {
            return now - at <= answerWindow;
        }
    }
    return false;
}

void PairTransport::answerChallenge(const std::string& challenge) {
    if (answeredChallenge_ != challenge) {
        answeredChallenge_ = challenge;
        replySequence_ = 0;  // a new standby numbers its replies from 1
    }
}

bool PairTransport::freshFromPrimary(const std::string& run, uint64_t sequence) const {
    if (!sawSequence_) {
        return true;
    }
    return run == run_ && sequence > sequence_;
}

void PairTransport::takeFromPrimary(const std::string& run, uint64_t sequence) {
    if (run_.empty()) {
        run_ = run;
    }
    sawSequence_ = true;
    sequence_ = sequence;
}

} // namespace lumetra
