#pragma once

#include "base/serial_queue.h"

#include <chrono>
#include <functional>

namespace lumetra {

// Runs a handler on a serial queue every `period`, the first time one period
// after creation. The queue's own worker waits for the deadline, so a run
// wakes one thread, not a timer thread and then the queue. Deadlines are
// absolute on the monotonic clock, so a late run does not push the later
// ones back; deadlines that passed while a handler ran are skipped rather
// than run in a burst.
class RepeatingTimer {
public:
    RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds period, std::function<void()> handler);
    // Cancels and waits for a handler that is running. Must not be called
    // from the queue or while the queue waits for the caller.
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // No handler starts after this returns. Does not wait, so it may be
    // called from anywhere, the handler itself included.
    void cancel();
    [[nodiscard]] bool cancelled() const { return repeating_.cancelled.load(std::memory_order_acquire); }

private:
    SerialQueue& queue_;
    std::function<void()> handler_;
    SerialQueue::Repeating repeating_;
};

} // namespace lumetra
