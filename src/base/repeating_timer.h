#pragma once

#include "base/serial_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lumetra {

// Runs a handler on a serial queue every `period`, the first time one period
// after creation. Deadlines are absolute on the monotonic clock, so a late
// run does not push the later ones back; runs that would overlap a handler
// still running are skipped rather than queued.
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
    [[nodiscard]] bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    void loop(std::chrono::steady_clock::time_point first);

    SerialQueue& queue_;
    std::chrono::nanoseconds period_;
    std::function<void()> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> cancelled_{false};
    std::thread thread_;
};

} // namespace lumetra
