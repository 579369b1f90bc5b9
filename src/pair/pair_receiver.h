#pragma once

#include "pair/pair_key_bytes.h"
#include "pair/pair_seal.h"
#include "pair/pair_socket.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

namespace lumetra {

// One datagram the receiver let through: authentic under the pair key,
// with its source and the host time the kernel received it (0: none).
struct PairDatagram {
    std::array<uint8_t, pairDatagramLimit> bytes{};
    size_t count = 0;
    sockaddr_in source{};
    uint64_t stamp = 0;
};

// What the receiver has seen so far; every count runs for the whole link.
struct PairReceiveCounts {
    int64_t read = 0;        // datagrams taken from the socket
    int64_t junk = 0;        // could not be a pulse: size or shape
    int64_t unverified = 0;  // shaped like a pulse, but the tag does not match
    int64_t duplicates = 0;  // authentic, but the same bytes were just let through
    int64_t throttled = 0;   // authentic and unmarked, beyond the budget for such
    int64_t kernelDrops = 0; // dropped by the kernel for want of buffer room
    int64_t queueDrops = 0;  // let through, but the link did not take them in time
    uint64_t lastLoss = 0;   // host time a datagram was last lost (kernel or queue); 0 = never
};

// The pair link's receiving, on a thread of its own: it drains the socket
// the moment datagrams wait, in batches, so that the link keeps up with the
// wire and not with a buffer. Junk goes before any work, the cheap checks
// first (size, shape), then the tag; authentic datagrams wait in a queue
// for the link's loop thread with their kernel stamps. Datagrams that carry
// `marker` (text only a current partner's pulses hold) always pass;
// authentic ones without it (a partner not yet answered, an older version,
// recordings of earlier attempts) pass at a bounded rate, so that replays
// cannot load the loop thread. The socket outlives the receiver.
class PairReceiver {
public:
    static constexpr size_t queueLimit = 1024;
    static constexpr double unmarkedPerSecond = 1000;
    static constexpr double unmarkedBurst = 64;

    PairReceiver(const PairSocket& socket, const PairKeyBytes& pairKeyBytes, std::string marker);
    // Stops and joins the thread.
    ~PairReceiver();
    PairReceiver(const PairReceiver&) = delete;
    PairReceiver& operator=(const PairReceiver&) = delete;

    // The datagrams let through since the last call, oldest first.
    [[nodiscard]] std::vector<PairDatagram> take();
    [[nodiscard]] PairReceiveCounts counts() const;
    // Waits up to `seconds` until `read` datagrams have been taken from the
    // socket in all; whether they were.
    [[nodiscard]] bool awaitRead(int64_t read, double seconds) const;

private:
    void run();
    void sort(const uint8_t* bytes, size_t count, bool truncated, const sockaddr_in& source, uint64_t stamp,
              uint64_t now);
    [[nodiscard]] bool seenJustNow(const uint8_t* tag) const;
    void remember(const uint8_t* tag);
    [[nodiscard]] bool withinBudget(uint64_t now);
    void noteLoss(uint64_t now);

    const PairSocket& socket_;
    const std::string marker_;
    struct TagCheck;
    std::unique_ptr<TagCheck> tagCheck_;
    int wake_ = -1;  // eventfd that ends the thread

    // Thread side only.
    std::array<std::array<uint8_t, pairTagBytes>, 64> recentTags_{};
    size_t recentNext_ = 0;
    size_t recentCount_ = 0;
    double budget_ = unmarkedBurst;
    uint64_t budgetAt_ = 0;
    uint32_t kernelDropCount_ = 0;

    // Written by the thread, read by the link: relaxed counters, and the
    // queue behind its mutex.
    std::atomic<int64_t> read_{0}, junk_{0}, unverified_{0}, duplicates_{0}, throttled_{0}, kernelDrops_{0},
        queueDrops_{0};
    std::atomic<uint64_t> lastLoss_{0};
    mutable std::mutex queueMutex_;
    std::vector<PairDatagram> queue_;

    std::thread thread_;
};

} // namespace lumetra
