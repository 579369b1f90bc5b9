#include "stamped_recorder_fixture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumetra::testing {

struct StampedRecorder::Handles {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
};

namespace {

int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

std::unique_ptr<StampedRecorder> StampedRecorder::start(const std::string& nodeName, uint32_t channels,
                                                        uint32_t cycleFrames, double seconds) {
    pw_init(nullptr, nullptr);
    std::unique_ptr<StampedRecorder> recorder(new StampedRecorder());
    recorder->channels_ = channels;
    recorder->frameCapacity_ = size_t(seconds * 48000);
    recorder->samples_.assign(recorder->frameCapacity_ * channels, 0.0f);
    recorder->cycles_.reserve(recorder->frameCapacity_ / 64 + 16);
    recorder->handles_ = std::make_unique<Handles>();
    Handles& h = *recorder->handles_;
    h.loop = pw_thread_loop_new("stamped-recorder", nullptr);
    if (h.loop == nullptr || pw_thread_loop_start(h.loop) != 0) {
        return nullptr;
    }
    const std::string latency = std::to_string(cycleFrames) + "/48000";
    pw_thread_loop_lock(h.loop);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_NODE_NAME, "lumetra-test-stamped-recorder",
                                             PW_KEY_TARGET_OBJECT, nodeName.c_str(), PW_KEY_NODE_LATENCY,
                                             latency.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true",
                                             "stream.dont-remix", "true", PW_KEY_STREAM_CAPTURE_SINK, "false",
                                             nullptr);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        return e;
    }();
    h.stream = pw_stream_new_simple(pw_thread_loop_get_loop(h.loop), "Lumetra test stamped recorder", props,
                                    &events, recorder.get());
    uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 48000;
    info.channels = channels;
    if (channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        for (uint32_t c = 0; c < channels; ++c) {
            info.position[c] = SPA_AUDIO_CHANNEL_AUX0 + c;
        }
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const int status = h.stream == nullptr
                           ? -1
                           : pw_stream_connect(h.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
                                               pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT |
                                                               PW_STREAM_FLAG_MAP_BUFFERS |
                                                               PW_STREAM_FLAG_RT_PROCESS),
                                               params, 1);
    pw_thread_loop_unlock(h.loop);
    if (status != 0) {
        return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (true) {
        pw_thread_loop_lock(h.loop);
        const pw_stream_state state = pw_stream_get_state(h.stream, nullptr);
        pw_thread_loop_unlock(h.loop);
        if (state == PW_STREAM_STATE_STREAMING) {
            break;
        }
        if (state == PW_STREAM_STATE_ERROR || std::chrono::steady_clock::now() > deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return recorder;
}

void StampedRecorder::onProcess(void* data) {
    auto* self = static_cast<StampedRecorder*>(data);
    pw_stream* stream = self->handles_->stream;
    pw_time time{};
    pw_stream_get_time_n(stream, &time, sizeof time);
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& d = buffer->buffer->datas[0];
    const uint32_t stride = uint32_t(sizeof(float)) * self->channels_;
    uint32_t frames = d.data != nullptr && d.chunk != nullptr ? d.chunk->size / stride : 0;
    frames = uint32_t(std::min<size_t>(frames, self->frameCapacity_ - self->frames_));
    if (frames > 0 && self->cycles_.size() < self->cycles_.capacity()) {
        std::memcpy(self->samples_.data() + self->frames_ * self->channels_,
                    static_cast<const uint8_t*>(d.data) + d.chunk->offset, size_t(frames) * stride);
        self->cycles_.push_back({time.now, time.ticks, time.delay, frames, int64_t(self->frames_), monotonicNow()});
        self->frames_ += frames;
    }
    pw_stream_queue_buffer(stream, buffer);
}

void StampedRecorder::stop() {
    if (handles_ == nullptr || handles_->loop == nullptr) {
        return;
    }
    pw_thread_loop_lock(handles_->loop);
    if (handles_->stream != nullptr) {
        pw_stream_destroy(handles_->stream);
        handles_->stream = nullptr;
    }
    pw_thread_loop_unlock(handles_->loop);
    pw_thread_loop_stop(handles_->loop);
    pw_thread_loop_destroy(handles_->loop);
    handles_->loop = nullptr;
    samples_.resize(frames_ * channels_);
}

StampedRecorder::~StampedRecorder() { stop(); }

int64_t StampedRecorder::hostTimeOf(int64_t k) const {
    auto cycle = std::upper_bound(cycles_.begin(), cycles_.end(), k,
                                  [](int64_t frame, const Cycle& c) { return frame < c.firstFrame; });
    if (cycle == cycles_.begin()) {
        return 0;
    }
    --cycle;
    return cycle->now + (k - cycle->firstFrame) * 1'000'000'000 / 48000;
}

} // namespace lumetra::testing
