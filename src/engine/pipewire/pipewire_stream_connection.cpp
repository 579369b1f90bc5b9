/*
 * Sets up and tears down the PipeWire objects a stream runs on, and lets a caller sleep until that
 * stream is running or has failed. The waiter blocks on the thread loop's condition while state
 * events arriving on the loop thread record progress and signal it.
 */
#include "engine/pipewire/pipewire_stream_connection.h"

#include "engine/pipewire/pipewire_library.h"

#include <pipewire/pipewire.h>

#include <cerrno>

namespace lumetra {

// Stops the event thread first, so that no callback runs while the core and context go, and
// destroys the loop last because the context was built on it. The null checks let a half-finished
// open() be undone. The caller must not hold the loop lock here, since stopping joins the thread.
PipeWireStreamConnection::~PipeWireStreamConnection() {
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
    }
    // Destroying the context also ends its data thread.
    if (context_ != nullptr) {
        pw_context_destroy(context_);
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
    }
}

int32_t PipeWireStreamConnection::open(const char* threadName) {
    initialisePipeWire();
    loop_ = pw_thread_loop_new(threadName, nullptr);
    if (loop_ == nullptr) {
        return errno != 0 ? -errno : -ENOMEM;
    }
    // The real-time client configuration raises the data thread to a
    // real-time priority (directly, or through RTKit on a desktop).
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context_ == nullptr) {
        return errno != 0 ? -errno : -ENOMEM;
    }
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        return errno != 0 ? -errno : -ECONNREFUSED;
    }
    // Started only after the connect, so the calls above need no loop lock.
    if (pw_thread_loop_start(loop_) != 0) {
        return -EIO;
    }
    return 0;
}

PipeWireLoopLock::PipeWireLoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }

PipeWireLoopLock::~PipeWireLoopLock() { pw_thread_loop_unlock(loop_); }

} // namespace lumetra

namespace lumetra {

void PipeWireStreamProgress::note(int newState) {
    state = newState;
    if (newState == PW_STREAM_STATE_ERROR || newState == PW_STREAM_STATE_UNCONNECTED) {
        failed = true;
    }
    pw_thread_loop_signal(loop, false);
}

int32_t PipeWireStreamProgress::awaitStreaming(int64_t timeoutNs) {
    timespec deadline{};
    // The deadline is absolute and set once, so wake-ups for intermediate states do not extend the
    // wait. Each wait releases the lock, which lets note() run.
    pw_thread_loop_get_time(loop, &deadline, timeoutNs);
    while (state != PW_STREAM_STATE_STREAMING && !failed) {
        if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) {
            return -ETIMEDOUT;
        }
    }
    return failed ? -EIO : 0;
}

} // namespace lumetra
