// The pair link's datagrams: sealing and sending, draining and opening,
// kernel stamps and sequence numbers.
#include "pair/pair_transport.h"

#include "engine/core/show_engine.h"
#include "engine/core/show_host_clock.h"
#include "pair/pair_run_identity.h"

#include <array>
#include <utility>

#include <openssl/crypto.h>

namespace lumetra {

namespace {

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

uint64_t ticksOf(double seconds) {
    return uint64_t(seconds * hostTicksPerSecond);
}

// Slack between the kernel's stamp and the host time a drain began.
constexpr double stampSlack = 0.002;

} // namespace

PairTransport::PairTransport(const PairEndpoint& checked, bool sending, std::string package, double epoch,
                             int64_t begin)
    : address_(checked.address),
      package_(std::move(package)),
      epoch_(epoch),
      begin_(begin),
      socket_(checked.address, !sending),
      run_(sending ? newPairRunIdentity() : std::string()) {
    // Copied only once nothing can fail: a link that was never made holds no key.
    pairKeyBytes_ = checked.pairKeyBytes;
}

PairTransport::~PairTransport() { OPENSSL_cleanse(pairKeyBytes_.data(), pairKeyBytes_.size()); }

PairPulse PairTransport::pulse(int64_t frame, uint64_t sequence) const {
    PairPulse pulse;
    pulse.package = package_;
    pulse.startUTC = epoch_;
    pulse.startFrame = begin_;
    pulse.frame = frame;
    pulse.sequence = sequence;
    pulse.revision = revision;
    if (!run_.empty()) pulse.run = run_;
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
    std::array<uint8_t, pairDatagramLimit> buffer;
    const uint64_t start = show_host_time();
    const uint64_t deadline = start + ticksOf(drainBudget);
    bool emptied = false;
    for (int read = 1;; ++read) {
        sockaddr_in source{};
        uint64_t stamp = 0;
        const int64_t count = socket_.receive(buffer.data(), buffer.size(), source, stamp, kernelDropCount_);
        if (count < 0) {
            emptied = true;
            break;
        }
        take(buffer.data(), size_t(count), source, stamp);
        if (read >= drainMinimum && show_host_time() >= deadline) {
            break;
        }
    }
    traffic_.noteKernelDrops(kernelDropCount_);
    if (!emptied) {
        traffic_.noteDrainCut();
    }
    traffic_.endDrain(now);
    lastDrainStart_ = start;
    lastDrainEmptied_ = emptied;
}

std::optional<PairPulse> PairTransport::open(const uint8_t* bytes, size_t count, const sockaddr_in& source,
                                             const std::optional<sockaddr_in>& sender, double now) {
    if (!plausiblePairDatagram(bytes, count) || (sender && !sameAddress(source, *sender))) {
        traffic_.noteJunk(now);
        return std::nullopt;
    }
    std::optional<PairPulse> pulse =
        verifyPairDatagram(bytes, count, pairKeyBytes_, PairPulseScope{package_, epoch_, begin_, run_});
    if (!pulse) {
        traffic_.noteUnverified(now);  // forged, another key, show, start or run
        return std::nullopt;
    }
    traffic_.noteVerified();
    return pulse;
}

uint64_t PairTransport::believableStamp(uint64_t stamp, uint64_t readAt) {
    if (stamp == 0) {
        return 0;
    }
    const uint64_t age = readAt > stamp ? readAt - stamp : 0;
    // A datagram stamped before the previous drain began was in the socket
    // when that drain read it empty: its stamp is wrong, not its arrival.
    const bool beforeLastDrain =
        lastDrainEmptied_ && lastDrainStart_ > ticksOf(stampSlack) && stamp < lastDrainStart_ - ticksOf(stampSlack);
    if (age > ticksOf(staleStampLimit) || beforeLastDrain) {
        ++staleStamps_;
        return 0;
    }
    return stamp;
}

void PairTransport::takeFromPrimary(const PairPulse& pulse, const sockaddr_in& source) {
    if (run_.empty() && pulse.run) {
        run_ = *pulse.run;
    }
    peer_ = source;
    sawSequence_ = true;
    sequence_ = pulse.sequence;
}

} // namespace lumetra
