#include "base/serial_queue.h"

#include <pthread.h>

namespace lumetra {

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

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::async(std::function<void()> work) { push(Item{std::move(work), nullptr}); }

void SerialQueue::runSync(const std::function<void()>& work) {
    if (isCurrent()) {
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
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return count_ > 0 || ending_; });
        if (count_ == 0) {
            return;  // ending, and everything submitted has run
        }
        Item item = std::move(items_[head_]);
        items_[head_].work = nullptr;
        head_ = (head_ + 1) % items_.size();
        --count_;
        lock.unlock();
        item.work();
        lock.lock();
        if (item.call != nullptr) {
            // Woken under the lock: the waiter cannot return and drop its
            // call record before the notification is done.
            item.call->done = true;
            completed_.notify_all();
        }
    }
}

} // namespace lumetra
