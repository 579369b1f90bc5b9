#pragma once

#include "engine/pipewire/pipewire_directory.h"
#include "engine/pipewire/pipewire_stream.h"
#include "engine/platform/audio_platform.h"

#include <memory>

namespace lumetra {

// One recording of a node's capture side (a duplex node) or monitor (a
// sink): its first `channels` channels as interleaved 32-bit float, handed to
// the capture proc on the stream's own real-time thread.
class PipeWireCaptureStream {
public:
    // Connects to `node` and waits until the recording runs. Status 0 or a
    // negative errno; on failure nothing is left behind.
    static int32_t start(const PipeWireNode& node, uint32_t channels, uint32_t sampleRate,
                         AudioCaptureProc proc, void* client,
                         std::unique_ptr<PipeWireCaptureStream>& stream);
    // No callback runs once the destructor has returned.
    ~PipeWireCaptureStream() = default;
    PipeWireCaptureStream(const PipeWireCaptureStream&) = delete;
    PipeWireCaptureStream& operator=(const PipeWireCaptureStream&) = delete;

private:
    PipeWireCaptureStream() = default;
    static void onProcess(void* owner);

    uint32_t channels_ = 0;
    uint32_t sampleRate_ = 0;
    AudioCaptureProc proc_ = nullptr;
    void* client_ = nullptr;
    PipeWireStream stream_;  // last: disconnected first, while the fields above still hold
};

} // namespace lumetra
