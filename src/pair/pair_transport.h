#pragma once

#include "pair/pair_endpoint.h"
#include "pair/pair_pulse.h"
#include "pair/pair_receiver.h"
#include "pair/pair_seal.h"
#include "pair/pair_socket.h"
#include "pair/pair_traffic_watch.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <netinet/in.h>

namespace lumetra {

// The pair link's datagrams: the bound socket and its receiver thread, the
// pair key's bytes and the show every pulse is sealed for and verified
// against, the fresh values that bind pulses to the present (the primary's
// run identity, the standby's challenge), the sequence numbers of
// heartbeats and replies, sending (counting failed sends) and watching the
// traffic. What a pulse means is the link's business, not this one's.
class PairTransport {
public:
    // 7: a primary's pulses carry the challenge of the standby they answer
    // and the address they want replies at; replies carry the challenge and
    // the primary's run identity. Pulses of revision 6 and before are never
    // taken.
    static constexpr int64_t revision = 7;
    // A reply from a standby not heard before counts only when it answers a
    // heartbeat sent within this many seconds.
    static constexpr double answerWindow = 1.0;

    // Hands over one authentic datagram: its bytes, its source and its
    // kernel stamp (0 when none).
    using Take = std::function<void(const uint8_t*, size_t, const sockaddr_in&, uint64_t)>;

    // Opens and binds the socket (to the pair address on the standby, to a
    // port of its own on the primary), chooses this machine's fresh value
    // and starts the receiver. Throws ShowError; nothing stays open when it
    // throws.
    PairTransport(const PairEndpoint& checked, bool sending, std::string package, double epoch, int64_t begin);
    // Stops the receiver, overwrites its copy of the key.
    ~PairTransport();
    PairTransport(const PairTransport&) = delete;
    PairTransport& operator=(const PairTransport&) = delete;

    // A pulse of this show at `frame`, numbered `sequence`; a primary's
    // carries its run identity, its reply address and the challenge it
    // answers.
    [[nodiscard]] PairPulse pulse(int64_t frame, uint64_t sequence) const;
    // Seals `pulse` and sends it to `to`; a pulse that cannot be encoded is
    // skipped without a trace, a failed send is counted.
    void send(const PairPulse& pulse, const sockaddr_in& to);
    // Hands every authentic datagram the receiver let through to `take`,
    // and tells the traffic watch.
    void drain(double now, const Take& take);
    // The pulse an authentic datagram carries, when it is one of this show;
    // one of another show, start or format counts as unverified.
    [[nodiscard]] std::optional<PairPulse> open(const uint8_t* bytes, size_t count);
    // The traffic watch learns that the last drain took a pulse of this show.
    void noteVerified() { verifiedInDrain_ = true; }

    // Primary: the sequence number of the next pulse it sends at `now`.
    [[nodiscard]] uint64_t nextSequence(double now);
    // Primary: whether `sequence` is one it sent within the answer window.
    [[nodiscard]] bool recentlySent(uint64_t sequence, double now) const;
    // Primary: the challenge of the standby it answers, none before one
    // was heard; a new one replaces it, its replies numbered afresh.
    [[nodiscard]] const std::optional<std::string>& answeredChallenge() const { return answeredChallenge_; }
    void answerChallenge(const std::string& challenge);
    // Primary: whether a reply numbered `sequence` is newer than the last
    // one taken.
    [[nodiscard]] bool freshReply(uint64_t sequence) const { return sequence > replySequence_; }
    void takeReply(uint64_t sequence) { replySequence_ = sequence; }

    // Standby: its challenge, fresh for this process.
    [[nodiscard]] const std::string& challenge() const { return challenge_; }
    // Standby: whether a primary's pulse of `run` numbered `sequence` is
    // newer than the last one taken; the first taken names the run for good.
    [[nodiscard]] bool freshFromPrimary(const std::string& run, uint64_t sequence) const;
    void takeFromPrimary(const std::string& run, uint64_t sequence);
    // Standby: the sequence number of its next reply.
    [[nodiscard]] uint64_t nextReplySequence() { return ++replySequence_; }

    [[nodiscard]] int32_t socketFD() const { return socket_.fd(); }
    // The port the socket is bound to, in network byte order.
    [[nodiscard]] uint16_t boundPort() const { return socket_.port(); }
    // The pair address: the standby's, where the primary sends.
    [[nodiscard]] const sockaddr_in& address() const { return address_; }
    // Primary: where it reads replies, as its pulses name it.
    [[nodiscard]] const std::string& replyAddress() const { return replyAddress_; }
    // Primary: the last sequence number sent; standby: the last taken.
    [[nodiscard]] uint64_t sequence() const { return sequence_; }
    // Standby: the last reply sent; primary: the last reply taken.
    [[nodiscard]] uint64_t replySequence() const { return replySequence_; }
    // The primary's run identity: its own on the primary; on the standby
    // the run of the first pulse that answered its challenge, empty until then.
    [[nodiscard]] const std::string& run() const { return run_; }
    [[nodiscard]] const PairTrafficWatch& traffic() const { return traffic_; }
    // The receiver's counts, pulses of another show among the unverified.
    [[nodiscard]] PairReceiveCounts receiveCounts() const;
    [[nodiscard]] const PairReceiver& receiver() const { return *receiver_; }
    // The receive buffer the kernel granted, bytes.
    [[nodiscard]] int receiveBufferGranted() const { return socket_.receiveBufferGranted(); }
    [[nodiscard]] int64_t sendFailures() const { return sendFailures_; }
    // The system error number of the last failed send; 0 while none failed.
    [[nodiscard]] int32_t lastSendError() const { return lastSendError_; }

private:
    sockaddr_in address_{};
    PairKeyBytes pairKeyBytes_{};
    std::string package_;
    double epoch_ = 0;
    int64_t begin_ = 0;
    bool sending_ = false;
    PairSocket socket_;
    std::string run_;
    std::string challenge_;
    std::string replyAddress_;
    std::unique_ptr<PairReceiver> receiver_;
    uint64_t sequence_ = 0;
    bool sawSequence_ = false;
    uint64_t replySequence_ = 0;
    std::optional<std::string> answeredChallenge_;
    std::deque<std::pair<double, uint64_t>> sentLog_;  // primary: (uptime, sequence) within the answer window
    PairTrafficWatch traffic_;
    bool verifiedInDrain_ = false;
    int64_t outOfScope_ = 0;  // authentic, but of another show, start or format
    int64_t sendFailures_ = 0;
    int32_t lastSendError_ = 0;
};

} // namespace lumetra
