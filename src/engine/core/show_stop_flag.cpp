// The process-wide stop flag raised by SIGINT and SIGTERM and polled by the
// run driver.
#include "engine/core/show_engine.h"

#include <signal.h>

namespace {

// Set by the signal handler, never cleared; a plain flag is all a handler
// may touch.
volatile sig_atomic_t stopRequested = 0;

extern "C" void noteStop(int) {
    stopRequested = 1;
}

} // namespace

extern "C" void show_stop_on_signals(void) {
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

extern "C" bool show_stop_requested(void) {
    return stopRequested != 0;
}
