/*
 * Ties a timer's lifetime to a record that the queue's worker reads and runs.
 */
#include "base/repeating_timer.h"

namespace lumetra {

RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds period, std::function<void()> handler)
    : queue_(queue), handler_(std::move(handler)) {
    repeating_.handler = &handler_;
    repeating_.period = period;
    repeating_.deadline = std::chrono::steady_clock::now() + period;
    // Comes last, because the worker may use the record as soon as it is added.
    queue_.addRepeating(&repeating_);
}

RepeatingTimer::~RepeatingTimer() {
    // Cancelling first keeps new runs from starting once the wait below ends.
    cancel();
    queue_.removeRepeating(&repeating_);
}

void RepeatingTimer::cancel() {
    queue_.cancelRepeating(&repeating_);
}

} // namespace lumetra
