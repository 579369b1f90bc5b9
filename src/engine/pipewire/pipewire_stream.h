#pragma once

#include "engine/pipewire/pipewire_directory.h"
#include "engine/pipewire/pipewire_stream_connection.h"

#include <pipewire/core.h>
#include <pipewire/stream.h>

#include <atomic>
#include <cstdint>

namespace lumetra {

// What tells an output stream from a recording on the server.
struct PipeWireStreamRole {
    const char* nodeName;    // also the name of the connection's event thread
    const char* streamName;
    const char* category;    // the media category: "Playback" or "Capture"
    pw_direction direction;
};

// One interleaved 32-bit float stream on its own connection, connected to
// one node, whose process calls run on the connection's real-time thread.
class PipeWireStream {
public:
    // Called on the real-time thread with the owner given to open().
    using Process = void (*)(void* owner);

    PipeWireStream() = default;
    // Disconnects: no process call runs once the destructor has returned.
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Connects to `node`, asking cycles of `cycleFrames` frames at 48 kHz,
    // and waits until the stream runs. Status 0 or a negative errno; what a
    // failure leaves is undone by the destructor.
    int32_t open(const PipeWireNode& node, uint32_t channels, uint32_t sampleRate, uint32_t cycleFrames,
                 const PipeWireStreamRole& role, Process process, void* owner);

    [[nodiscard]] pw_stream* get() const { return stream_; }
    // True once the stream, after it ran, fell into error or was
    // disconnected by the server: its node was destroyed (the session
    // manager removes a stream that may not move elsewhere) or the
    // connection to the server broke. Such a stream never plays again.
    [[nodiscard]] bool gone() const { return gone_.load(std::memory_order_acquire); }
    // The same as soon as the server announces that the node itself was
    // removed, which comes before the session manager drops the stream.

private:
    static void onProcess(void* data);
    static void onStateChanged(void* data, pw_stream_state oldState, pw_stream_state newState, const char* error);
    static void onGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static void onGlobalRemove(void* data, uint32_t id);

    PipeWireStreamConnection connection_;
    PipeWireStreamProgress progress_;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    Process process_ = nullptr;
    void* owner_ = nullptr;
    bool streamed_ = false;  // the event thread's own: the stream has run
    // The node's announcements, on the event thread: its registry id, found
    // by its serial, and its removal.
    pw_registry* registry_ = nullptr;
    spa_hook registryListener_{};
    uint32_t targetSerial_ = 0;
    uint32_t targetID_ = SPA_ID_INVALID;
    // Written on the connection's event thread, read by anyone.
    std::atomic<bool> gone_{false};
};

} // namespace lumetra
