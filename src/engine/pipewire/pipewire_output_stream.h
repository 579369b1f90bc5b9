#pragma once

#include "engine/pipewire/pipewire_directory.h"
#include "engine/pipewire/pipewire_stream.h"
#include "engine/pipewire/pipewire_stream_clock.h"
#include "engine/platform/audio_platform.h"

#include <spa/param/audio/raw.h>

#include <atomic>
#include <memory>

namespace lumetra {

// One output: interleaved 32-bit float played into one node, rendered by
// the engine's proc on the stream's own real-time thread.
class PipeWireOutputStream {
public:
    // Connects to `node`, waits until the stream runs and checks that the
    // graph runs at `sampleRate` (refused for its rate when it does not: the
    // server would resample). The stream asks for cycles of `cycleFrames`
    // frames at 48 kHz (pipewire_cycle.h). On failure nothing is left behind.
    static AudioStatus start(const PipeWireNode& node, uint32_t channels, uint32_t sampleRate, uint32_t cycleFrames,
                             AudioRenderProc proc, void* client,
                             std::unique_ptr<PipeWireOutputStream>& stream);
    // No callback runs once the destructor has returned.
    ~PipeWireOutputStream() = default;
    PipeWireOutputStream(const PipeWireOutputStream&) = delete;
    PipeWireOutputStream& operator=(const PipeWireOutputStream&) = delete;

    // Frames the server skipped or delivered late for this stream so far.
    [[nodiscard]] uint64_t serverDropoutFrames() const { return serverDropouts_.load(std::memory_order_relaxed); }
    // The server dropped the stream: see PipeWireStream::gone().
    [[nodiscard]] bool gone() const { return stream_.gone(); }

private:
    PipeWireOutputStream() = default;
    static void onProcess(void* owner);
    // Waits for the first cycle's clock; its rate must be `sampleRate`.
    AudioStatus checkGraphRate(uint32_t sampleRate) const;

    uint32_t channels_ = 0;
    AudioRenderProc proc_ = nullptr;
    void* client_ = nullptr;
    PipeWireCycleWatch cycles_;  // the real-time thread's alone
    uint32_t cycleFrames_ = 0;   // the running cycle's length, as last asked; the real-time thread's alone
    // Written by the real-time thread, read by the control side; relaxed:
    // each is one figure on its own.
    std::atomic<uint64_t> serverDropouts_{0};
    std::atomic<uint32_t> graphRate_{0};  // frames per second of the driver's clock, 0 = no cycle yet
    PipeWireStream stream_;  // last: disconnected first, while the fields above still hold
};

} // namespace lumetra
