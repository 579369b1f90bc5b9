#include "engine/pipewire/pipewire_output_stream.h"

#include <spa/param/audio/raw.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace lumetra {
namespace {

// Interleaved, not the server's planar format. Measured on the 64-channel
// loopback, one buffer per channel saved no time on our data thread (2.2 %
// of a core against 2.0 to 2.8 % interleaved, the stream's adapter still
// copying each channel) and lost whole quanta more often (quanta were lost
// in both 30 s runs and in most tries of the 64-port capture test, against
// none and a few interleaved).
// The planar path is kept, and render takes either layout.
constexpr bool planarOutput = false;
constexpr PipeWireStreamRole outputRole{"lumetra-output", "Lumetra output", "Playback", PW_DIRECTION_OUTPUT,
                                        planarOutput};

// How long the first cycle may take to come once the stream streams.
constexpr auto firstCycleTimeout = std::chrono::seconds(2);

constexpr uint32_t sampleBytes = sizeof(float);

} // namespace

AudioStatus PipeWireOutputStream::start(const PipeWireNode& node, uint32_t channels,
                                        uint32_t sampleRate, AudioRenderProc proc, void* client,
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
    if (const int32_t error = output->stream_.open(node, channels, sampleRate, outputRole, onProcess, output.get());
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
    // One buffer per channel, or one interleaved buffer; every buffer
    // carries the same frame count.
    const uint32_t planeChannels = planarOutput ? 1 : self->channels_;
    const uint32_t wantedPlanes = self->channels_ / planeChannels;
    const uint32_t stride = sampleBytes * planeChannels;
    spa_buffer& planes = *buffer->buffer;
    const uint32_t planeCount = std::min(planes.n_datas, wantedPlanes);
    uint32_t frames = planeCount == wantedPlanes ? UINT32_MAX : 0;
    for (uint32_t c = 0; c < planeCount; ++c) {
        frames = planes.datas[c].data != nullptr ? std::min(frames, planes.datas[c].maxsize / stride) : 0;
    }
    if (requested != 0) {
        frames = std::min(frames, requested);
    }
    if (frames > 0) {
        for (uint32_t c = 0; c < planeCount; ++c) {
            self->planes_[c] = ShowAudioBuffer{planeChannels, frames * stride, planes.datas[c].data};
        }
        const ShowTimeStamp stamp = presentationTimeStamp(time);
        ShowAudioBufferList list{planeCount, self->planes_.data()};
        self->proc_(self->client_, &stamp, frames, &list);
    }
    for (uint32_t c = 0; c < planes.n_datas; ++c) {
        spa_chunk& chunk = *planes.datas[c].chunk;
        chunk.offset = 0;
        chunk.stride = int32_t(stride);
        chunk.size = frames * stride;
    }
    pw_stream_queue_buffer(stream, buffer);
}

} // namespace lumetra
