#include "engine/pipewire/pipewire_output_stream.h"

#include <spa/param/audio/raw.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace lumetra {
namespace {

// Interleaved, not the server's planar format (see show_output_render):
// one buffer per channel saved no time on our data thread and lost whole
// quanta more often.
constexpr PipeWireStreamRole outputRole{"lumetra-output", "Lumetra output", "Playback", PW_DIRECTION_OUTPUT};

// How long the first cycle may take to come once the stream streams.
constexpr auto firstCycleTimeout = std::chrono::seconds(2);

constexpr uint32_t sampleBytes = sizeof(float);

} // namespace

AudioStatus PipeWireOutputStream::start(const PipeWireNode& node, uint32_t channels,
                                        uint32_t sampleRate, uint32_t cycleFrames, AudioRenderProc proc, void* client,
                                        std::unique_ptr<PipeWireOutputStream>& stream) {
    stream.reset();
    if (channels > SPA_AUDIO_MAX_CHANNELS) {
        return AudioRefusal::channels;
    }
    if (channels < 1 || sampleRate < 1 || proc == nullptr) {
        return AudioStatus::failed(-EINVAL);
    }
    std::unique_ptr<PipeWireOutputStream> output(new PipeWireOutputStream());
    output->channels_ = channels;
    output->proc_ = proc;
    output->client_ = client;
    if (const int32_t error = output->stream_.open(node, channels, sampleRate, cycleFrames, outputRole,
                                                       onProcess, output.get());
        error != 0) {
        return AudioStatus::failed(error);
    }
    if (const AudioStatus status = output->checkGraphRate(sampleRate); !status.ok()) {
        return status;
    }
    stream = std::move(output);
    return {};
}

AudioStatus PipeWireOutputStream::checkGraphRate(uint32_t sampleRate) const {
    const auto deadline = std::chrono::steady_clock::now() + firstCycleTimeout;
    uint32_t rate = 0;
    while ((rate = graphRate_.load(std::memory_order_relaxed)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return AudioStatus::failed(-ETIMEDOUT);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (rate != sampleRate) {
        return AudioRefusal::rate;
    }
    return {};
}

// Real-time thread: no allocation, no lock, no system call.
void PipeWireOutputStream::onProcess(void* owner) {
    auto* self = static_cast<PipeWireOutputStream*>(owner);
    pw_stream* const stream = self->stream_.get();
    pw_time time{};
    if (pw_stream_get_time_n(stream, &time, sizeof time) < 0) {
        time = pw_time{};
    }
    if (time.rate.num == 1 && time.rate.denom > 0) {
        self->graphRate_.store(time.rate.denom, std::memory_order_relaxed);
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    const uint32_t requested = buffer != nullptr ? uint32_t(std::min<uint64_t>(buffer->requested, UINT32_MAX)) : 0;
    if (const uint64_t lost = self->cycles_.note(time, requested); lost > 0) {
        self->serverDropouts_.fetch_add(lost, std::memory_order_relaxed);
    }
    if (buffer == nullptr) {
        return;
    }
    // One interleaved buffer of every channel.
    const uint32_t stride = sampleBytes * self->channels_;
    spa_buffer& planes = *buffer->buffer;
    uint32_t frames = 0;
    if (planes.n_datas > 0 && planes.datas[0].data != nullptr) {
        frames = planes.datas[0].maxsize / stride;
    }
    if (requested != 0) {
        frames = std::min(frames, requested);
    }
    if (frames > 0) {
        ShowAudioBuffer interleaved{self->channels_, frames * stride, planes.datas[0].data};
        // The cycle running now is as long as the previous call was asked.
        const uint32_t cycle = self->cycleFrames_ != 0 ? self->cycleFrames_ : frames;
        const ShowTimeStamp stamp = presentationTimeStamp(time, cycle);
        ShowAudioBufferList list{1, &interleaved};
        self->proc_(self->client_, &stamp, frames, &list);
    }
    // What this call was asked for is the length of the next cycle.
    self->cycleFrames_ = frames;
    for (uint32_t c = 0; c < planes.n_datas; ++c) {
        spa_chunk& chunk = *planes.datas[c].chunk;
        chunk.offset = 0;
        chunk.stride = int32_t(stride);
        chunk.size = frames * stride;
    }
    pw_stream_queue_buffer(stream, buffer);
}

} // namespace lumetra
