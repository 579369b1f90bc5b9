#pragma once

#include "pair/pair_endpoint.h"
#include "pair/pair_pulse.h"
#include "pair/pair_seal.h"
#include "pair/pair_socket.h"
#include "pair/pair_traffic_watch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <netinet/in.h>

namespace lumetra {

// The pair link's datagrams: the socket on the pair address, the pair key's
// bytes and the show and run every pulse is sealed for and verified against, the
// sequence numbers of heartbeats and replies, sending (counting failed
// sends), draining the socket within its time budget, judging the kernel's
// arrival stamps and watching the traffic. What a pulse means is the link's
// business, not this one's.
class PairTransport {
public:
    // 6: every pulse carries the primary's run identity; pulses without one
    // come from an older version and are not taken.
    static constexpr int64_t revision = 6;
    // A drain reads at least this many datagrams, then on until the socket
    // is empty or the time budget is spent, so that a flood cannot hold up
    // the loop and a preempted loop still makes headway.
    static constexpr int drainMinimum = 256;
    static constexpr double drainBudget = 0.008;
    // Kernel stamps older than this (a few passes, stalls included), or
    // older than the previous drain that emptied the socket, are not
    // believed: a wall clock that stepped makes queued stamps look old.
    static constexpr double staleStampLimit = 0.25;

    // Hands over one datagram read: its bytes, its source and its kernel
    // stamp (0 when none).
    using Take = std::function<void(const uint8_t*, size_t, const sockaddr_in&, uint64_t)>;

    // Opens the socket (bound to the pair address on the standby); the
    // primary chooses its run identity. Throws ShowError; nothing stays open
    // when it throws.
    PairTransport(const PairEndpoint& checked, bool sending, std::string package, double epoch, int64_t begin);
    // Overwrites its copy of the key.
    ~PairTransport();
    PairTransport(const PairTransport&) = delete;
    PairTransport& operator=(const PairTransport&) = delete;

    // A pulse of this show and run at `frame`, numbered `sequence`.
    [[nodiscard]] PairPulse pulse(int64_t frame, uint64_t sequence) const;
    // Seals `pulse` and sends it to `to`; a pulse that cannot be encoded is
    // skipped without a trace, a failed send is counted.
    void send(const PairPulse& pulse, const sockaddr_in& to);
    // Reads the socket until it is empty or the drain budget is spent,
    // handing each datagram to `take`; tells the traffic watch.
    void drain(double now, const Take& take);
    // The pulse a datagram from `source` carries, when it is one of this
    // show and run. Junk, and anything not from `sender` when one is known,
    // costs no MAC; every datagram is counted by the traffic watch.
    [[nodiscard]] std::optional<PairPulse> open(const uint8_t* bytes, size_t count, const sockaddr_in& source,
                                                const std::optional<sockaddr_in>& sender, double now);
    // The kernel stamp of a datagram read at host time `readAt`, or 0 when
    // it cannot be believed.
    [[nodiscard]] uint64_t believableStamp(uint64_t stamp, uint64_t readAt);

    // Primary: the sequence number of the next pulse it sends.
    [[nodiscard]] uint64_t nextSequence() { return ++sequence_; }
    // Standby: whether a primary's pulse numbered `sequence` is newer than
    // the last one taken (any is, before the first).
    [[nodiscard]] bool freshFromPrimary(uint64_t sequence) const { return !sawSequence_ || sequence > sequence_; }
    // Standby: takes a primary's pulse; the first names the run for good,
    // and its source is the primary's address from then on.
    void takeFromPrimary(const PairPulse& pulse, const sockaddr_in& source);
    // Standby: the sequence number of its next reply.
    [[nodiscard]] uint64_t nextReplySequence() { return ++replySequence_; }
    // Primary: whether a reply numbered `sequence` is newer than the last
    // one taken.
    [[nodiscard]] bool freshReply(uint64_t sequence) const { return sequence > replySequence_; }
    void takeReply(uint64_t sequence) { replySequence_ = sequence; }

    [[nodiscard]] int32_t socketFD() const { return socket_.fd(); }
    // The pair address: the standby's, where the primary sends.
    [[nodiscard]] const sockaddr_in& address() const { return address_; }
    // Primary: the last sequence number sent; standby: the last taken.
    [[nodiscard]] uint64_t sequence() const { return sequence_; }
    // Standby: the last reply sent; primary: the last reply taken.
    [[nodiscard]] uint64_t replySequence() const { return replySequence_; }
    // Standby: the primary's address, learned from the first heartbeat taken.
    [[nodiscard]] const std::optional<sockaddr_in>& peer() const { return peer_; }
    // The primary's run identity: chosen by the primary, learned by the
    // standby from the first heartbeat it takes; empty until then.
    [[nodiscard]] const std::string& run() const { return run_; }
    [[nodiscard]] const PairTrafficWatch& traffic() const { return traffic_; }
    // Kernel stamps not believed.
    [[nodiscard]] int64_t staleStamps() const { return staleStamps_; }
    [[nodiscard]] int64_t sendFailures() const { return sendFailures_; }
    // The system error number of the last failed send; 0 while none failed.
    [[nodiscard]] int32_t lastSendError() const { return lastSendError_; }

private:
    sockaddr_in address_{};
    PairKeyBytes pairKeyBytes_{};
    std::string package_;
    double epoch_ = 0;
    int64_t begin_ = 0;
    PairSocket socket_;
    std::string run_;
    uint64_t sequence_ = 0;
    bool sawSequence_ = false;
    uint64_t replySequence_ = 0;
    std::optional<sockaddr_in> peer_;
    PairTrafficWatch traffic_;
    uint32_t kernelDropCount_ = 0;
    uint64_t lastDrainStart_ = 0;    // host time the previous drain began
    bool lastDrainEmptied_ = false;  // and whether it emptied the socket
    int64_t staleStamps_ = 0;
    int64_t sendFailures_ = 0;
    int32_t lastSendError_ = 0;
};

} // namespace lumetra
