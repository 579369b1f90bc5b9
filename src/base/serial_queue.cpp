#include "base/serial_queue.h"

#include <pthread.h>

namespace lumetra {
namespace {

// The queues whose work this thread runs now, innermost first: the worker's
// own, and those whose sync calls run on it (work on one queue may wait for
// another's, which then runs here too).
struct CurrentQueue {
    explicit CurrentQueue(const SerialQueue* running) : queue(running), outer(innermost) { innermost = this; }
    ~CurrentQueue() { innermost = outer; }
    CurrentQueue(const CurrentQueue&) = delete;
    CurrentQueue& operator=(const CurrentQueue&) = delete;

    const SerialQueue* queue;
    const CurrentQueue* outer;
    static thread_local const CurrentQueue* innermost;
};

thread_local const CurrentQueue* CurrentQueue::innermost = nullptr;

} // namespace

SerialQueue::SerialQueue(const std::string& label) : items_(8) {
    thread_ = std::thread([this] { loop(); });
    const std::string name = label.substr(label.rfind('.') + 1, 15);
    (void)pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool SerialQueue::isCurrent() const {
    for (const CurrentQueue* running = CurrentQueue::innermost; running != nullptr; running = running->outer) {
        if (running->queue == this) {
            return true;
        }
    }
    return false;
}

void SerialQueue::async(std::function<void()> work) { push(Item{std::move(work), nullptr}); }

void SerialQueue::runSync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    if (claimForCaller()) {
        struct Release {
            SerialQueue* queue;
            ~Release() { queue->releaseFromCaller(); }
        } release{this};
        const CurrentQueue current(this);
        work();
        return;
    }
    SyncCall call;
    call.work = &work;
    // One pointer of capture keeps the wrapper inside std::function's own
    // storage: a sync call allocates nothing.
    push(Item{[c = &call] {
                  try {
                      (*c->work)();
                  } catch (...) {
                      c->error = std::current_exception();
                  }
              },
              &call});
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [&call] { return call.done; });
    if (call.error) {
        std::rethrow_exception(call.error);
    }
}

bool SerialQueue::claimForCaller() {
    std::lock_guard lock(mutex_);
    if (count_ != 0 || workerRunning_ || callerRunning_ || ending_) {
        return false;
    }
    callerRunning_ = true;
    return true;
}

void SerialQueue::releaseFromCaller() {
    bool heldBack = false;
    {
        std::lock_guard lock(mutex_);
        callerRunning_ = false;
        heldBack = std::exchange(workerHeldBack_, false);
    }
    // Only a worker that held back work or a deadline for this call is
    // woken; one asleep for its own reasons sleeps on.
    if (heldBack) {
        wake_.notify_one();
    }
}

void SerialQueue::push(Item item) {
    {
        std::lock_guard lock(mutex_);
        if (count_ == items_.size()) {
            std::vector<Item> larger(items_.size() * 2);
            for (size_t i = 0; i < count_; ++i) {
                larger[i] = std::move(items_[(head_ + i) % items_.size()]);
            }
            items_ = std::move(larger);
            head_ = 0;
        }
        items_[(head_ + count_) % items_.size()] = std::move(item);
        ++count_;
    }
    wake_.notify_one();
}

void SerialQueue::loop() {
    const CurrentQueue current(this);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (callerRunning_) {
            workerHeldBack_ = true;
            wake_.wait(lock);  // until the caller's sync call is done
            continue;
        }
        // Repeating work that is due runs first; otherwise the worker sleeps
        // until an item arrives or the next deadline comes.
        if (Repeating* due = ending_ ? nullptr : nextRepeating()) {
            if (std::chrono::steady_clock::now() >= due->deadline) {
                runRepeating(lock, *due);
                continue;
            }
            if (count_ == 0) {
                // A copy: the timer may be destroyed while the worker sleeps.
                const auto deadline = due->deadline;
                wake_.wait_until(lock, deadline);
                continue;
            }
        } else if (count_ == 0 && !ending_) {
            wake_.wait(lock);
            continue;
        }
        if (count_ == 0) {
            return;  // ending, and everything submitted has run
        }
        Item item = std::move(items_[head_]);
        items_[head_].work = nullptr;
        head_ = (head_ + 1) % items_.size();
        --count_;
        workerRunning_ = true;
        lock.unlock();
        item.work();
        lock.lock();
        workerRunning_ = false;
        if (item.call != nullptr) {
            // Woken under the lock: the waiter cannot return and drop its
            // call record before the notification is done.
            item.call->done = true;
            completed_.notify_all();
        }
    }
}

void SerialQueue::addRepeating(Repeating* repeating) {
    {
        std::lock_guard lock(mutex_);
        repeating_.push_back(repeating);
    }
    wake_.notify_one();  // the worker may sleep towards a later deadline
}

void SerialQueue::cancelRepeating(Repeating* repeating) {
    // Under the mutex: the worker chooses a run and marks it running under
    // it, so no run it has not yet started can start after this.
    std::lock_guard lock(mutex_);
    repeating->cancelled.store(true, std::memory_order_release);
}

void SerialQueue::removeRepeating(Repeating* repeating) {
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [repeating] { return !repeating->running; });
    std::erase(repeating_, repeating);
}

SerialQueue::Repeating* SerialQueue::nextRepeating() const {
    Repeating* next = nullptr;
    for (Repeating* repeating : repeating_) {
        if (!repeating->cancelled.load(std::memory_order_relaxed) && (next == nullptr || repeating->deadline < next->deadline)) {
            next = repeating;
        }
    }
    return next;
}

void SerialQueue::runRepeating(std::unique_lock<std::mutex>& lock, Repeating& repeating) {
    repeating.running = true;
    workerRunning_ = true;
    lock.unlock();
    (*repeating.handler)();
    lock.lock();
    workerRunning_ = false;
    repeating.running = false;
    const auto now = std::chrono::steady_clock::now();
    do {
        repeating.deadline += repeating.period;
    } while (repeating.deadline <= now);
    completed_.notify_all();  // a timer being destroyed waits for this run
}

} // namespace lumetra
