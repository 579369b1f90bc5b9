#pragma once

#include <cstdint>

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace lumetra {

// The private connection of one stream: its own event thread and its own
// context, whose data loop becomes the stream's real-time thread. Two
// streams on two devices thereby never share a thread.
class PipeWireStreamConnection {
public:
    PipeWireStreamConnection() = default;
    ~PipeWireStreamConnection();
    PipeWireStreamConnection(const PipeWireStreamConnection&) = delete;
    PipeWireStreamConnection& operator=(const PipeWireStreamConnection&) = delete;

    // Connects and starts the event thread. Status 0 or a negative errno.
    int32_t open(const char* threadName);

    [[nodiscard]] pw_thread_loop* loop() const { return loop_; }
    [[nodiscard]] pw_core* core() const { return core_; }

private:
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
};

// Holds the thread loop's lock for a scope.
class PipeWireLoopLock {
public:
    explicit PipeWireLoopLock(pw_thread_loop* loop);
    ~PipeWireLoopLock();
    PipeWireLoopLock(const PipeWireLoopLock&) = delete;
    PipeWireLoopLock& operator=(const PipeWireLoopLock&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace lumetra



namespace lumetra {

// Where a stream's connection stands, as its state events tell; the waiter
// sleeps on the connection's loop.
struct PipeWireStreamProgress {
    pw_thread_loop* loop = nullptr;
    int state = 0; // enum pw_stream_state
    bool failed = false;

    // For the stream's state_changed event (on the loop thread).
    void note(int newState);
    // With the loop locked: waits until the stream streams (0), fails
    // (-EIO) or `timeoutNs` pass (-ETIMEDOUT).
    int32_t awaitStreaming(int64_t timeoutNs);
};

} // namespace lumetra
