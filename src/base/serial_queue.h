#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumetra {

// One worker thread that runs submitted work items one after another, in the
// order they were submitted. Control state that belongs to a queue is only
// touched from work running on it, so it needs no lock of its own. Work
// waited for (sync) on an idle queue runs on the caller's thread instead,
// still one at a time with everything else on the queue: a control loop that
// asks the queue for a report each pass then wakes no second thread.
class SerialQueue {
public:
    // The worker thread is named after the label's last dot-separated part
    // (at most 15 bytes, the kernel's limit), so that ps and perf tell the
    // queues apart.
    explicit SerialQueue(const std::string& label);
    // Runs the work already submitted, then ends the thread. Never destroy a
    // queue from work running on it.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // True inside work running on this queue, on whichever thread.
    [[nodiscard]] bool isCurrent() const;

    // Queues `work` and returns at once. The work must not throw.
    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for it; its result or its exception
    // comes back to the caller. When nothing else is queued or running, it
    // runs on the caller's thread. Called from work on the queue itself, it
    // runs inline.
    template <typename Work>
    auto sync(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if constexpr (std::is_void_v<Result>) {
            runSync([&work] { work(); });
        } else {
            std::optional<Result> result;
            auto call = [&result, &work] { result.emplace(work()); };
            runSync(call);
            return std::move(*result);
        }
    }

    // Work the worker runs by itself at a deadline, then again one period
    // later: RepeatingTimer's record, owned by the timer. Every field but
    // `handler` and `period` is written under the queue's mutex; `cancelled`
    // may also be read without it.
    struct Repeating {
        const std::function<void()>* handler = nullptr;
        std::chrono::nanoseconds period{};
        std::chrono::steady_clock::time_point deadline{};
        std::atomic<bool> cancelled{false};
        bool running = false;
    };

private:
    friend class RepeatingTimer;

    struct SyncCall {
        const std::function<void()>* work = nullptr;
        std::exception_ptr error;
        bool done = false;
    };
    struct Item {
        std::function<void()> work;
        SyncCall* call = nullptr;  // set for sync work: the waiter to wake
    };

    void runSync(const std::function<void()>& work);
    // Claims the idle queue for a sync call on the caller's thread; false
    // when work is queued or running.
    bool claimForCaller();
    void releaseFromCaller();
    void push(Item item);
    void loop();
    void addRepeating(Repeating* repeating);
    // After this returns the worker starts no run of `repeating`.
    void cancelRepeating(Repeating* repeating);
    // Forgets `repeating`, first waiting for a run of it that has started.
    void removeRepeating(Repeating* repeating);
    // The repeating work whose deadline comes first, or none.
    [[nodiscard]] Repeating* nextRepeating() const;
    void runRepeating(std::unique_lock<std::mutex>& lock, Repeating& repeating);

    std::mutex mutex_;
    std::condition_variable wake_;      // work arrived or the queue ends
    std::condition_variable completed_; // a sync call finished
    // A ring of items that grows when full and never shrinks, so that a
    // steady rate of submissions allocates nothing.
    std::vector<Item> items_;
    size_t head_ = 0;
    size_t count_ = 0;
    std::vector<Repeating*> repeating_;
    bool ending_ = false;
    bool workerRunning_ = false;  // the worker runs an item or repeating work
    bool callerRunning_ = false;  // a sync call runs on its caller's thread
    bool workerHeldBack_ = false; // the worker waits for that call to end
    std::thread thread_;
};

} // namespace lumetra
