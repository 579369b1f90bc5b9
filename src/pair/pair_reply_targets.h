#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <netinet/in.h>

namespace lumetra {

// The primaries a standby answers: every run whose authentic pulses reached
// it lately, each with the newest sequence number read, the reply address
// its pulses name and the source the newest of them came from. Replies go
// to both, so that neither a relay's port nor an address the primary
// cannot see decides where the primary hears its standby. The run that
// answered the standby's challenge is kept for good; the others, a few at
// most, are forgotten after a while without a pulse.
class PairReplyTargets {
public:
    static constexpr size_t limit = 4;
    static constexpr double forgetAfter = 2.0;  // seconds

    struct Target {
        std::string run;
        uint64_t newest = 0;                 // newest sequence number read
        std::optional<sockaddr_in> reply;    // the address its pulses name
        sockaddr_in source{};                // where the newest pulse came from
        double heard = 0;                    // uptime of the last pulse
        double lastReply = 0;                // uptime of the last reply; 0 = none yet
    };

    // An authentic pulse of `run` numbered `sequence`, from `source`,
    // naming `reply`, read at uptime `now`.
    void note(const std::string& run, uint64_t sequence, const std::optional<std::string>& reply,
              const sockaddr_in& source, double now, const std::string& keptRun);
    // The targets due a reply at `now` (none within `interval` of the last),
    // after forgetting the stale ones; `keptRun` is never forgotten.
    [[nodiscard]] std::vector<Target*> due(double now, double interval, const std::string& keptRun);
    // Every target is due at once.
    void dueAtOnce();
    [[nodiscard]] const std::vector<Target>& targets() const { return targets_; }

private:
    std::vector<Target> targets_;
};

// The socket address of reply text "IPv4:port" a pulse names: a loopback,
// private or Tailscale host and a port above 0; none otherwise.
[[nodiscard]] std::optional<sockaddr_in> pairReplyAddress(std::string_view text);

} // namespace lumetra
