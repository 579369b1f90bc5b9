#include "base/repeating_timer.h"

namespace lumetra {

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds period, std::function<void()> handler)
    : queue_(queue), period_(period), handler_(std::move(handler)) {
    const auto first = std::chrono::steady_clock::now() + period_;
    thread_ = std::thread([this, first] { loop(first); });
}

RepeatingTimer::~RepeatingTimer() {
    cancel();
    thread_.join();
}

void RepeatingTimer::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

// steady_clock is CLOCK_MONOTONIC, and waiting until one of its time points
// waits for that absolute deadline.
void RepeatingTimer::loop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_until(lock, deadline, [this] { return cancelled(); })) {
            return;
        }
        lock.unlock();
        queue_.sync([this] {
            if (!cancelled()) {
                handler_();
            }
        });
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        deadline += period_;
        while (deadline <= now) {
            deadline += period_;
        }
    }
}

} // namespace lumetra
