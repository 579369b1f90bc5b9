#pragma once

#include "engine/playback_report.h"
#include "pair/pair_clock.h"
#include "pair/pair_endpoint.h"
#include "pair/pair_following.h"
#include "pair/pair_heartbeat_gate.h"
#include "pair/pair_pulse.h"
#include "pair/pair_reply_targets.h"
#include "pair/pair_standby_state.h"
#include "pair/pair_statistics.h"
#include "pair/pair_takeover_state.h"
#include "pair/pair_traffic_watch.h"
#include "pair/pair_transport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <netinet/in.h>

namespace lumetra {

// This machine's part in a pair, one per run, used only from the run
// driver's loop thread. The primary (`sending`) sends heartbeats to the
// standby's address and reads its replies; the standby listens on that
// address, follows the primary's position, decides when to take over and
// answers. The link takes each pulse through its components: the transport
// (datagrams, sealing, sequence numbers), the takeover state (who carries
// the show), the following of the primary's position, the primary's
// heartbeat gate and the statistics for the run's summary. Each lives for
// the whole run.
class PairLink {
public:
    using StandbyState = PairStandbyState;

    // The revision of the pair's pulses this version speaks.
    static constexpr int64_t revision = PairTransport::revision;
    // Heartbeat silence that allows takeover.
    static constexpr double silenceLimit = PairTakeoverState::silenceLimit;
    static constexpr double replyInterval = 0.03;  // replies at most this often
    // Pulses whose frames lie further outside the show than this are refused.
    static constexpr int64_t frameMarginSeconds = 60;
    // How far before the start a primary's host position may lie while it
    // waits for the shared start time.
    static constexpr int64_t waitMarginSeconds = 24 * 60 * 60;

    // Checks the pair address and the pair key, opens the socket (and binds
    // it on the standby). Throws ShowError; nothing stays open when it
    // throws. The pair key is never part of any message.
    PairLink(const std::string& endpoint, bool sending, std::string_view pairKey, std::string package,
             double epoch, int64_t begin, const PairClock& clock = systemPairClock());
    PairLink(const PairLink&) = delete;
    PairLink& operator=(const PairLink&) = delete;

    // Primary: one heartbeat for `report`, when the output's health allows.
    void send(const PlaybackReport& report, int64_t rate = 48000);
    // Primary: one stop pulse at `position`.
    void sendStop(int64_t position);
    // Standby: drains waiting heartbeats, measures, follows, replies.
    // `positionAtHost` gives the own show position at a host time.
    void receive(int64_t position, int64_t rate,
                 const std::function<int64_t(uint64_t)>& positionAtHost = {});
    // Primary: drains the standby's replies.
    void pollStandby();

    // Standby: the primary fell silent after three aligned heartbeats.
    [[nodiscard]] bool shouldTakeOver() const;
    void recordTakeover(int64_t frame);
    // Standby that took over: announces "stopped" at once.
    void sendStandbyStop();
    // Primary: the standby reported that it took over.
    [[nodiscard]] bool standbyTookOver() const { return takeover_.standbyTookOver(); }
    // Primary: the standby that took over stopped answering.
    [[nodiscard]] bool standbyWentSilent() const;
    // Primary: took the show back; forgets the standby's state.
    void recordReclaim();
    // Standby: the correction of the own position the window calls for.
    [[nodiscard]] std::optional<int64_t> followCorrection(int64_t rate);
    // Standby: the show's length in frames, which bounds the frames a pulse
    // may carry; until it is given, the start plus a day stands in.
    void setShowLength(int64_t totalFrames) { showFrames_ = totalFrames; }
    // Standby: datagrams shaped like pulses arrive and none has verified for
    // a second.
    [[nodiscard]] bool trafficOnlyUnverified() const { return transport_.traffic().onlyUnverified(clock_.uptime()); }
    // The uptime at which the next decision of this link falls due without
    // any pulse: the standby's takeover once the silence limit passes, the
    // primary's reclaim once the reclaim limit does; none while nothing waits.
    [[nodiscard]] std::optional<double> decisionDue() const;
    // Datagrams read from the socket, all of them.
    [[nodiscard]] int64_t receivedPackets() const { return transport_.receiveCounts().read; }
    // Standby: authentic pulses of this show that did not carry its
    // challenge (a primary not yet answered, or a recording).
    [[nodiscard]] int64_t unansweredPulses() const { return unansweredPulses_; }
    // The receive buffer the kernel granted, and whether it is smaller than asked.
    [[nodiscard]] int receiveBufferGranted() const { return transport_.receiveBufferGranted(); }
    [[nodiscard]] bool receiveBufferShort() const {
        return transport_.receiveBufferGranted() < PairSocket::receiveBufferAsked;
    }

    // Standby: whether its output plays; set by the run driver every pass.
    [[nodiscard]] bool outputLive() const { return takeover_.outputLive(); }
    void setOutputLive(bool live) { takeover_.setOutputLive(live); }

    [[nodiscard]] bool sending() const { return sending_; }
    // The show's start frame.
    [[nodiscard]] int64_t begin() const { return begin_; }
    // Standby: the frame it took over from.
    [[nodiscard]] std::optional<int64_t> takeoverFrame() const { return takeover_.takeoverFrame(); }
    // Standby: the primary stopped normally.
    [[nodiscard]] bool primaryStopped() const { return takeover_.primaryStopped(); }
    // Standby: the revision of the primary's last heartbeat taken.
    [[nodiscard]] std::optional<int64_t> primaryRevision() const { return primaryRevision_; }
    // Standby: how far the primary is, while more than ten seconds away.
    [[nodiscard]] std::optional<int64_t> tooFarApart() const { return following_.tooFarApart(); }
    // Primary: the standby's state as its replies report it, when it last
    // answered, and whether it ended normally after taking over.
    [[nodiscard]] std::optional<StandbyState> standbyState() const { return takeover_.standbyState(); }
    [[nodiscard]] std::optional<double> standbyHeard() const { return takeover_.standbyHeard(); }
    [[nodiscard]] bool standbyEnded() const { return takeover_.standbyEnded(); }
    [[nodiscard]] const PairTrafficWatch& traffic() const { return transport_.traffic(); }
    // Revision of the last authentic pulse of an older revision.
    [[nodiscard]] std::optional<int64_t> olderPeerRevision() const { return olderPeerRevision_; }

    // The link's components, for the run's summary and for tests.
    [[nodiscard]] const PairTransport& transport() const { return transport_; }
    [[nodiscard]] const PairTakeoverState& takeover() const { return takeover_; }
    [[nodiscard]] const PairFollowing& following() const { return following_; }
    [[nodiscard]] const PairHeartbeatGate& heartbeatGate() const { return heartbeatGate_; }
    [[nodiscard]] const PairStatistics& statistics() const { return statistics_; }

private:
    PairLink(const PairEndpoint& checked, bool sending, std::string package, double epoch, int64_t begin,
             const PairClock& clock);

    void takeHeartbeatDatagram(const uint8_t* bytes, size_t count, const sockaddr_in& source, uint64_t stamp,
                               int64_t position, int64_t rate,
                               const std::function<int64_t(uint64_t)>& positionAtHost, double now);
    // The uptime of host time `stamp`; `now` when there is none or it lies ahead.
    [[nodiscard]] double uptimeOf(uint64_t stamp, double now) const;
    // The uptime the receiver last lost a datagram at; none while it lost none.
    [[nodiscard]] std::optional<double> lastLoss() const;
    // Standby: one reply to `target`, at its reply address and at the source
    // of its newest pulse.
    void replyTo(PairReplyTargets::Target& target, double now);
    // Whether a pulse's frames lie within the show, with the margins above.
    [[nodiscard]] bool withinShow(const PairPulse& pulse, int64_t rate) const;
    // Standby: a reply to the primary, at most every replyInterval.
    void reply(double now);
    // Standby: a heartbeat arrived at uptime `arrival`, with kernel stamp
    // `stamp` (0 when none).
    void notePulseArrival(double arrival, uint64_t stamp);
    // Primary: takes a reply of the standby.
    void acceptReply(const PairPulse& pulse, double now);
    // Samples a heartbeat into the following window, unless this machine
    // took over, and counts it when it lines up with the primary's position.
    void follow(const PairPulse& pulse, int64_t position, int64_t rate,
                const std::function<int64_t(uint64_t)>& positionAtHost, uint64_t stamp, double now);

    const PairClock& clock_;
    bool sending_ = false;
    int64_t begin_ = 0;
    PairTransport transport_;
    PairTakeoverState takeover_;
    PairFollowing following_;
    PairHeartbeatGate heartbeatGate_;
    PairStatistics statistics_;
    std::optional<int64_t> showFrames_;
    PairReplyTargets replyTargets_;
    std::optional<int64_t> primaryRevision_;
    std::optional<int64_t> olderPeerRevision_;
    int64_t unansweredPulses_ = 0;
};

} // namespace lumetra
