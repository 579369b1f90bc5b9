/*
 * Opens one playback stream on a PipeWire node and fills its buffers through a render proc
 * supplied by the caller. start() stores the channel count, proc and client, then opens the
 * stream; onProcess() reads those same fields on the real-time thread for a buffer it dequeues,
 * renders into it and queues it again. The caller gets the object only after opening has
 * succeeded.
 */
#include "engine/pipewire_output_stream.h"

#include "engine/pipewire_stream_clock.h"

#include <spa/param/audio/raw.h>

#include <algorithm>

namespace lumetra {
namespace {

constexpr PipeWireStreamRole outputRole{"lumetra-output", "Lumetra output", "Playback", PW_DIRECTION_OUTPUT};

} // namespace

int32_t PipeWireOutputStream::start(const PipeWireNode& node, uint32_t channels,
                                    uint32_t sampleRate, AudioRenderProc proc, void* client,
                                    std::unique_ptr<PipeWireOutputStream>& stream) {
    stream.reset();
    if (channels < 1 || channels > SPA_AUDIO_MAX_CHANNELS || sampleRate < 1 || proc == nullptr) {
        return statusNope;
    }
    std::unique_ptr<PipeWireOutputStream> output(new PipeWireOutputStream());
    output->channels_ = channels;
    output->proc_ = proc;
    output->client_ = client;
    // The fields above are set first because a callback may come before open() returns. It
    // receives this object's address as owner.
    if (const int32_t status = output->stream_.open(node, channels, sampleRate, outputRole, onProcess, output.get());
        status != 0) {
        return status;
    }
    stream = std::move(output);
    return 0;
}

// Real-time thread: no allocation, no lock, no system call.
void PipeWireOutputStream::onProcess(void* owner) {
    auto* self = static_cast<PipeWireOutputStream*>(owner);
    pw_stream* const stream = self->stream_.get();
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& plane = buffer->buffer->datas[0];
    const uint32_t stride = 4 * self->channels_;
    uint32_t frames = plane.data != nullptr ? plane.maxsize / stride : 0;
    // A request can lower the count but not raise it: stereo has a stride of 8, so 8192 bytes hold
    // 1024 frames, and a request for 256 renders 256.
    if (buffer->requested != 0) {
        frames = uint32_t(std::min<uint64_t>(frames, buffer->requested));
    }
    if (frames > 0) {
        const ShowTimeStamp time = playbackTimeStamp(stream);
        ShowAudioBuffer one{self->channels_, frames * stride, plane.data};
        ShowAudioBufferList list{1, &one};
        self->proc_(self->client_, &time, frames, &list);
    }
    // A buffer without memory is queued too, with size 0, since a dequeued buffer must go back to
    // the stream.
    plane.chunk->offset = 0;
    plane.chunk->stride = int32_t(stride);
    plane.chunk->size = frames * stride;
    pw_stream_queue_buffer(stream, buffer);
}

} // namespace lumetra
