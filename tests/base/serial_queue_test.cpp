// The serial queue and the repeating timer the playback run is built on.
#include "base/repeating_timer.h"
#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneThreadThatIsNotTheCaller) {
    SerialQueue queue("test.order");
    std::vector<int> order;
    // A plain variable is enough: item 0 writes it and later items read it on the queue, and the
    // test thread reads it only after the sync call below has returned.
    std::thread::id worker;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            if (i == 0) {
                worker = std::this_thread::get_id();
            }
            EXPECT_EQ(std::this_thread::get_id(), worker);
            EXPECT_TRUE(queue.isCurrent());
            order.push_back(i);
        });
    }
    // This call is submitted after the 100 async items, so it must wait behind them and count 100.
    // It also makes it sound to read order and worker from the test thread afterwards.
    const size_t seen = queue.sync([&] { return order.size(); });
    EXPECT_EQ(seen, 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncReturnsTheResultAndPassesTheExceptionBack) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 42; }), 42);
    try {
        queue.sync([] { throw std::runtime_error("refused"); });
        // A non-fatal failure, so the last check of the test still runs if the exception is lost.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "refused");
    }
    // The queue keeps working after a throwing call.
    EXPECT_EQ(queue.sync([] { return std::string("again"); }), "again");
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsInlineInsteadOfWaitingForItself) {
    SerialQueue queue("test.nested");
    // The outer call already occupies the queue, so an inner call that lined up behind it would
    // wait forever. Run inline, the inner call gives 7 and the outer one adds 1.
    const int value = queue.sync([&] { return queue.sync([] { return 7; }) + 1; });
    EXPECT_EQ(value, 8);
}

TEST(SerialQueue, SyncOnAnIdleQueueRunsOnTheCallersThreadAndHoldsBackTheWorkerMeanwhile) {
    SerialQueue queue("test.caller");
    SerialQueue other("test.other");
    queue.sync([] {});  // the worker is up and idle
    const std::thread::id caller = std::this_thread::get_id();
    // These are atomics because the async item and the timer's handler may run on the worker while
    // the test thread reads them.
    std::atomic<bool> asyncRan{false};
    std::atomic<int> timerRuns{0};
    std::atomic<bool> timerOverlapped{false};
    std::atomic<bool> insideCall{false};
    RepeatingTimer timer(queue, 5ms, [&] {
        // Once an overlap is seen the flag stays set, so a later run that finds insideCall false
        // cannot hide it.
        timerOverlapped = timerOverlapped || insideCall.load();
        timerRuns.fetch_add(1);
    });
    // For the length of this body the test thread stands in for the worker: it counts as being on
    // the queue, and the worker may run neither async work nor timer deadlines.
    queue.sync([&] {
        insideCall = true;
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_TRUE(queue.isCurrent());
        // Still inline from within: on this queue directly, and through
        // work on another queue that waits for this one.
        EXPECT_EQ(queue.sync([] { return std::this_thread::get_id(); }), caller);
        // The outer call still holds queue, so the innermost one must be recognized as nested even
        // when reached through other. If it waited its turn, all three calls would block each
        // other.
        EXPECT_EQ(other.sync([&] { return queue.sync([] { return 5; }); }), 5);
        queue.async([&] { asyncRan = true; });
        // The count is taken inside the call, where no run may start. The 50 ms sleep spans about
        // ten 5 ms periods, so a timer that ignored the call would move it.
        const int runsBefore = timerRuns.load();
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(asyncRan.load()) << "work submitted meanwhile waits for the call";
        EXPECT_EQ(timerRuns.load(), runsBefore) << "a deadline that passes meanwhile waits for the call";
        // Cleared before the call gives the queue back; otherwise the first delayed timer run
        // could read true and be reported as an overlap.
        insideCall = false;
    });
    EXPECT_FALSE(queue.isCurrent());
    // The held-back work runs as soon as the call returns, before later work.
    EXPECT_TRUE(queue.sync([&] { return asyncRan.load(); }));
    const auto started = std::chrono::steady_clock::now();
    // The 10 s limit turns a timer that never resumes into a failed check below instead of a hang.
    while (timerRuns.load() < 3 && std::chrono::steady_clock::now() - started < 10s) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(timerRuns.load(), 3);
    EXPECT_FALSE(timerOverlapped.load());

    // A queue with work in hand runs the call on its worker, after that work.
    std::vector<int> order;
    // The sleep keeps the worker occupied, so the sync call that follows finds the queue busy and
    // has to go behind this item.
    queue.async([&] {
        std::this_thread::sleep_for(20ms);
        order.push_back(1);
    });
    const std::thread::id ranOn = queue.sync([&] {
        order.push_back(2);
        return std::this_thread::get_id();
    });
    EXPECT_NE(ranOn, caller);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(SerialQueue, WorkFromManyThreadsIsNeverRunTwoAtATime) {
    SerialQueue queue("test.exclusive");
    int counter = 0;  // no lock: only the queue touches it
    std::atomic<int> inside{0};
    const auto exclusive = [&] {
        // fetch_add returns the value before the addition, so 0 means nobody else was inside. A
        // second entrant at the same moment would get 1.
        EXPECT_EQ(inside.fetch_add(1), 0);
        ++counter;
        inside.fetch_sub(1);
    };
    // Sync calls that run on their callers, on the worker, queued work and
    // a timer's runs, all at once.
    int timerRuns = 0;
    RepeatingTimer timer(queue, 1ms, [&] {
        exclusive();
        ++timerRuns;
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Thread 0 alternates between 250 async and 250 sync calls, while the other three
                // make 500 sync calls each. That gives 4 x 500 = 2000 calls of exclusive besides
                // the timer's.
                if (t == 0 && i % 2 == 0) {
                    queue.async(exclusive);
                } else {
                    queue.sync(exclusive);
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    timer.cancel();
    // The sync call runs after the async items still queued, so all of them are counted. Both
    // numbers are read in one queue item and each timer run raises both, so 30 timer runs would
    // give 2030 - 30 = 2000.
    EXPECT_EQ(queue.sync([&] { return counter - timerRuns; }), 2000);
}

TEST(SerialQueue, DestructionRunsTheWorkAlreadySubmitted) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        // The sleeping item holds up the worker, so the ten increments are normally still waiting
        // when the scope ends and the destructor has to run them.
        queue.async([] { std::this_thread::sleep_for(20ms); });
        for (int i = 0; i < 10; ++i) {
            queue.async([&] { ran.fetch_add(1); });
        }
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(SerialQueueTimer, RunsOnTheQueueRepeatedlyAndStopsWhenCancelled) {
    SerialQueue queue("test.timer");
    std::atomic<int> runs{0};
    std::atomic<bool> offQueue{false};
    const auto created = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first{};
    RepeatingTimer timer(queue, 12ms, [&] {
        if (!queue.isCurrent()) {
            offQueue = true;
        }
        // Only the run that finds the old count at 0 records the time, so first is written once.
        // The test thread reads it after cancelling and passing a sync call through the queue.
        if (runs.fetch_add(1) == 0) {
            first = std::chrono::steady_clock::now();
        }
    });
    while (runs.load() < 5) {
        std::this_thread::sleep_for(5ms);
    }
    timer.cancel();
    EXPECT_TRUE(timer.cancelled());
    // A run already past its check may still be on the queue: let it finish.
    queue.sync([] {});
    const int atCancel = runs.load();
    // This is five periods of 12 ms, long enough for a timer that was still alive to raise the
    // count.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), atCancel);
    EXPECT_FALSE(offQueue.load());
    // The first run waits one whole period.
    EXPECT_GE(first - created, 12ms);
}

// Threads of this process now.
std::ptrdiff_t threadCount() {
    // On Linux this folder has one entry per thread of the process, so the number of entries is
    // the number of threads.
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
}

TEST(SerialQueueTimer, TimersShareTheQueuesThreadAndWorkSubmittedMeanwhileRunsAtOnce) {
    SerialQueue queue("test.timer.shared");
    queue.sync([] {});  // the worker is up
    const std::ptrdiff_t threadsBefore = threadCount();
    std::atomic<int> fastRuns{0};
    std::atomic<int> slowRuns{0};
    std::atomic<bool> offQueue{false};
    RepeatingTimer fast(queue, 10ms, [&] {
        offQueue = offQueue || !queue.isCurrent();
        fastRuns.fetch_add(1);
    });
    // With a period of one hour this timer must not run during the test, even though it shares the
    // worker with one that fires every 10 ms.
    RepeatingTimer slow(queue, 1h, [&] { slowRuns.fetch_add(1); });
    EXPECT_EQ(threadCount(), threadsBefore) << "a timer waits on the queue's own worker";

    // The worker sleeps towards a deadline, yet work submitted now does not
    // wait for it.
    const auto submitted = std::chrono::steady_clock::now();
    const auto ranAt = queue.sync([] { return std::chrono::steady_clock::now(); });
    // The bound leaves room for a loaded machine and is still far below the slow timer's hour.
    EXPECT_LT(ranAt - submitted, 1s);

    const auto started = std::chrono::steady_clock::now();
    while (fastRuns.load() < 10 && std::chrono::steady_clock::now() - started < 10s) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(fastRuns.load(), 10) << "each timer keeps its own deadlines";
    EXPECT_EQ(slowRuns.load(), 0);
    EXPECT_FALSE(offQueue.load());
}

TEST(SerialQueueTimer, CancelFromTheHandlerItselfEndsTheRuns) {
    SerialQueue queue("test.timer.self");
    std::atomic<int> runs{0};
    // Set right after construction, read on the timer's thread.
    std::atomic<RepeatingTimer*> self{nullptr};
    RepeatingTimer timer(queue, 12ms, [&] {
        runs.fetch_add(1);
        // The handler may start before the test thread has stored the pointer, so it waits here
        // rather than call through null.
        while (self.load() == nullptr) {
            std::this_thread::yield();
        }
        self.load()->cancel();
    });
    self = &timer;
    while (!timer.cancelled()) {
        std::this_thread::sleep_for(5ms);
    }
    // The pause covers four more periods, so a second run would show up in the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 1);
}

TEST(SerialQueueTimer, DestroyingTheTimerWaitsForARunningHandler) {
    SerialQueue queue("test.timer.wait");
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    {
        RepeatingTimer timer(queue, 12ms, [&] {
            inside = true;
            std::this_thread::sleep_for(30ms);
            finished = true;
        });
        // Without this wait the timer could be destroyed before its first deadline, and finished
        // would stay false for the wrong reason. Leaving the scope now happens during the
        // handler's 30 ms sleep.
        while (!inside.load()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(finished.load());
}

} // namespace
} // namespace lumetra
