#pragma once

#include "engine/audio_platform.h"
#include "engine/pipewire_directory.h"
#include "engine/pipewire_stream.h"

#include <memory>

namespace lumetra {

// One output: interleaved 32-bit float played into one node, rendered by the
// engine's proc on the stream's own real-time thread.
class PipeWireOutputStream {
public:
    // Connects to `node` and waits until the stream runs. Status 0 or a
    // negative errno; on failure nothing is left behind.
    static int32_t start(const PipeWireNode& node, uint32_t channels, uint32_t sampleRate,
                         AudioRenderProc proc, void* client,
                         std::unique_ptr<PipeWireOutputStream>& stream);
    // No callback runs once the destructor has returned.
    ~PipeWireOutputStream() = default;
    PipeWireOutputStream(const PipeWireOutputStream&) = delete;
    PipeWireOutputStream& operator=(const PipeWireOutputStream&) = delete;

    // The server dropped the stream: see PipeWireStream::gone().
    [[nodiscard]] bool gone() const { return stream_.gone(); }

private:
    PipeWireOutputStream() = default;
    static void onProcess(void* owner);

    uint32_t channels_ = 0;
    AudioRenderProc proc_ = nullptr;
    void* client_ = nullptr;
    PipeWireStream stream_;  // last: disconnected first, while the fields above still hold
};

} // namespace lumetra
