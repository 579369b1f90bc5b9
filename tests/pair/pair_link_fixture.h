#pragma once

#include "engine/playback_report.h"
#include "pair/pair_clock.h"
#include "pair/pair_link.h"
#include "pair/pair_playback.h"
#include "pair/pair_pulse.h"
#include "pair/pair_seal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace lumetra::testing {

inline const std::string pairKeyText = "00112233445566778899aabbccddeeff0123456789abcdef0123456789ABCDEF";
inline const std::string otherKeyText = "ffeeddccbbaa99887766554433221100fedcba9876543210fedcba9876543210";
inline const std::string pairPackage = "show-7f3a";
inline constexpr double pairEpoch = 1781000000.625;
inline constexpr int64_t pairBegin = 96000;
inline constexpr int64_t pairRate = 48000;
// The run identity of the script primary's pulses, and the challenge of the
// script standby's replies.
inline const std::string pairRun = "0123456789abcdef0123456789abcdef";
inline const std::string scriptChallenge = "fedcba9876543210fedcba9876543210";

// The 32 bytes of a key text.
PairKeyBytes keyBytes(const std::string& text);

// Uptime and host ticks that move only when told.
class ManualClock final : public PairClock {
public:
    double uptime() const override { return uptime_; }
    uint64_t hostTime() const override { return host_; }
    void advance(double seconds);

private:
    double uptime_ = 5000.0;
    uint64_t host_ = 7'000'000'000'000;
};

// A loopback UDP port nobody listens on right now.
uint16_t freeLoopbackPort();
std::string loopbackEndpoint(uint16_t port);
sockaddr_in loopbackAddress(uint16_t port);

// Waits (up to two seconds) until `fd` has a datagram to read; false if none came.
bool waitReadable(int fd);
// Waits (up to two seconds) until the receiver of `link` has read every
// datagram a script socket sent to its port; false if some did not come.
bool awaitDelivered(const PairLink& link);
// Forgets what was sent to `port` before: a new link took it.
void forgetSent(uint16_t port);

// A plain UDP socket on 127.0.0.1 standing in for the other machine.
class ScriptSocket {
public:
    explicit ScriptSocket(uint16_t port = 0);  // 0: an ephemeral port
    ~ScriptSocket();
    ScriptSocket(const ScriptSocket&) = delete;
    ScriptSocket& operator=(const ScriptSocket&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] sockaddr_in address() const;
    void sendBytes(const std::string& bytes, const sockaddr_in& to) const;
    // Seals `pulse` under `keyText` and sends it.
    void sendPulse(const PairPulse& pulse, const sockaddr_in& to, const std::string& keyText = pairKeyText) const;
    // Every datagram waiting now, as the source sent it.
    [[nodiscard]] std::vector<std::string> drain() const;
    // The waiting pulses that verify for the test show, without the fresh
    // values that bind them to the present (challenge, answers, reply
    // address), so that they compare with the pulses built here.
    [[nodiscard]] std::vector<PairPulse> drainPulses() const;

private:
    int fd_ = -1;
};

// The fields every pulse of the test show carries, the run included.
PairPulse showPulse(int64_t frame, uint64_t sequence);
// A current primary's heartbeat.
PairPulse heartbeatPulse(uint64_t sequence, int64_t frame, std::optional<int64_t> content,
                         std::optional<int64_t> host, std::optional<int64_t> revision = PairLink::revision);
PairPulse stopPulse(uint64_t sequence, int64_t frame);
PairPulse replyPulse(uint64_t sequence, const std::string& state, int64_t frame = pairBegin);

// A standby link on a fresh loopback port, with a script primary to feed it.
struct StandbyBench {
    ManualClock clock;
    uint16_t port = freeLoopbackPort();
    std::unique_ptr<PairLink> link;
    ScriptSocket primary;
    int64_t ownPosition = pairBegin;  // what the fake run reports at any host time

    StandbyBench();
    // Sends the pulses and lets the link receive them at `position`. A
    // primary's pulse without a challenge gets the link's own, as a primary
    // that heard the standby's replies would send it, unless `answered` is
    // false.
    void deliver(const std::vector<PairPulse>& pulses, bool answered = true);
    void receive();
    std::function<int64_t(uint64_t)> positionAtHost();
};

// A primary link sending to a script standby.
struct PrimaryBench {
    ManualClock clock;
    ScriptSocket standby{freeLoopbackPort()};
    std::unique_ptr<PairLink> link;

    PrimaryBench();
    // Where the primary sends from (learned from its first datagram).
    std::optional<sockaddr_in> primaryAddress;
    // The challenge the primary's last pulse answered.
    std::optional<std::string> lastChallenge;
    // Drains what the primary sent, remembering its source address. Each
    // pulse must carry the primary's run identity and reply address; it is
    // given back with the script's run (`pairRun`) and without the reply
    // address and challenge, so that it compares with the pulses built here.
    std::vector<PairPulse> sent();
    // Sends replies to the primary, carrying its run identity, the script's
    // challenge (unless one is set) and the primary's last sequence number
    // as the one answered (unless one is set), and lets it poll them.
    void answer(const std::vector<PairPulse>& replies);
};

// A healthy, playing report of one output at `position`.
PlaybackReport playingReport(int64_t position, uint64_t hostNow);

// A run that does what the test scripts.
class FakePlayback final : public PairPlayback {
public:
    int64_t activateStandby(bool fromFirstBeat) override;
    std::optional<int64_t> yieldToStandby() override { return yieldFrame; }
    void follow(int64_t frames) override { follows.push_back(frames); }
    int64_t position(uint64_t) const override { return ownPosition; }

    int64_t ownPosition = pairBegin;
    std::optional<std::string> refusal;  // activateStandby throws this
    int64_t activateFrame = pairBegin;
    std::optional<int64_t> yieldFrame;
    std::vector<bool> activations;  // fromFirstBeat of every call
    std::vector<int64_t> follows;
};

} // namespace lumetra::testing
