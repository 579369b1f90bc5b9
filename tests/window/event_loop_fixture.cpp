/*
 * Waits by handling Qt events in slices of about 20 ms with a 5 ms sleep between; `done` is tested
 * before the deadline, so a condition that already holds succeeds even with a zero limit.
 */
#include "event_loop_fixture.h"

#include <QCoreApplication>

#include <thread>

namespace lumetra::testing {

using namespace std::chrono_literals;

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace lumetra::testing
