#include "engine/pipewire/pipewire_capture_stream.h"

#include "engine/pipewire/pipewire_cycle.h"

#include "engine/pipewire/pipewire_stream_clock.h"

#include <spa/param/audio/raw.h>

#include <algorithm>
#include <cerrno>

namespace lumetra {
namespace {

constexpr PipeWireStreamRole captureRole{"lumetra-capture", "Lumetra capture", "Capture", PW_DIRECTION_INPUT};

} // namespace

int32_t PipeWireCaptureStream::start(const PipeWireNode& node, uint32_t channels,
                                     uint32_t sampleRate, AudioCaptureProc proc, void* client,
                                     std::unique_ptr<PipeWireCaptureStream>& stream) {
    stream.reset();
    if (channels < 1 || channels > SPA_AUDIO_MAX_CHANNELS || sampleRate < 1 || proc == nullptr) {
        return -EINVAL;
    }
    std::unique_ptr<PipeWireCaptureStream> capture(new PipeWireCaptureStream());
    capture->channels_ = channels;
    capture->sampleRate_ = sampleRate;
    capture->proc_ = proc;
    capture->client_ = client;
    if (const int32_t status =
            capture->stream_.open(node, channels, sampleRate, requestedCycleFrames, captureRole, onProcess, capture.get());
        status != 0) {
        return status;
    }
    stream = std::move(capture);
    return 0;
}

// Real-time thread: no allocation, no lock, no system call.
void PipeWireCaptureStream::onProcess(void* owner) {
    auto* self = static_cast<PipeWireCaptureStream*>(owner);
    pw_stream* const stream = self->stream_.get();
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr) {
        return;
    }
    const spa_data& plane = buffer->buffer->datas[0];
    const uint32_t stride = 4 * self->channels_;
    if (plane.data != nullptr && plane.chunk->size >= stride) {
        const uint32_t offset = plane.chunk->offset % plane.maxsize;
        const uint32_t bytes = std::min(plane.chunk->size, plane.maxsize - offset);
        const uint32_t frames = bytes / stride;
        const ShowTimeStamp time = captureTimeStamp(stream);
        const auto* samples = reinterpret_cast<const float*>(static_cast<const uint8_t*>(plane.data) + offset);
        self->proc_(self->client_, &time, samples, frames, self->channels_);
    }
    pw_stream_queue_buffer(stream, buffer);
}

} // namespace lumetra
