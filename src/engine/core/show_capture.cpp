// Loopback capture: records a device's first input channels into memory for
// a limited time, stamped with the host time of the first stored frame.
#include "engine/core/show_engine.h"
#include "engine/platform/audio_platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The most frames one callback may hand in.
constexpr uint32_t maximumCallbackFrames = 8192;

} // namespace

// Memory-ordering contract: the capture callback is the only writer. It
// stores the first host time and appends frames, then publishes the new
// frame count with release; a reader loads the count with acquire and may
// then read that many frames and the first host time. The count only grows
// and the buffer below it never changes. `errors` is a relaxed counter.
struct ShowCapture {
    lumetra::AudioPlatform* platform = nullptr;  // the platform that started the stream
    lumetra::AudioCaptureStream* stream = nullptr;
    int32_t capacity = 0;
    int32_t channels = 0;
    float* buffer = nullptr;  // capacity x channels interleaved floats
    std::atomic<int32_t> framesCaptured{0};
    std::atomic<int32_t> errors{0};
    std::atomic<uint64_t> firstHostTime{0};
    bool running = false;
};

namespace {

// Real-time thread: no allocation, no lock, no system call.
void captureInput(void* client, const ShowTimeStamp* time, const float* samples, uint32_t frames,
                  uint32_t channels) {
    show_capture_input(static_cast<ShowCapture*>(client), time, samples, frames, channels);
}

} // namespace

extern "C" ShowCapture* show_capture_open(uint32_t device, int32_t channels, int32_t sampleRate,
                                          int32_t frames, int32_t* status) {
    int32_t ignored = 0;
    int32_t& result = status != nullptr ? *status : ignored;
    result = -EINVAL;
    if ((channels != 1 && channels != 2) || frames < 1 || int64_t(frames) > 30 * int64_t(sampleRate)) {
        return nullptr;
    }
    result = -ENOMEM;
    ShowCapture* capture = new (std::nothrow) ShowCapture;
    if (capture == nullptr) {
        return nullptr;
    }
    capture->capacity = frames;
    capture->channels = channels;
    capture->buffer = new (std::nothrow) float[size_t(frames) * size_t(channels)]();
    if (capture->buffer == nullptr) {
        show_capture_free(capture);
        return nullptr;
    }
    // Callbacks may begin before startCapture returns: the record is complete.
    capture->platform = &lumetra::AudioPlatform::current();
    result = capture->platform->startCapture(device, uint32_t(channels), uint32_t(sampleRate), captureInput,
                                             capture, capture->stream);
    capture->running = result == 0;
    if (!capture->running) {
        show_capture_free(capture);
        return nullptr;
    }
    return capture;
}

extern "C" void show_capture_stop(ShowCapture* capture) {
    if (capture == nullptr || !capture->running) {
        return;
    }
    capture->platform->stopCapture(capture->stream);
    capture->stream = nullptr;
    capture->running = false;
}

extern "C" void show_capture_free(ShowCapture* capture) {
    if (capture == nullptr) {
        return;
    }
    show_capture_stop(capture);
    delete[] capture->buffer;
    delete capture;
}

extern "C" const float* show_capture_buffer(const ShowCapture* capture) {
    return capture == nullptr ? nullptr : capture->buffer;
}

extern "C" uint64_t show_capture_first_host(const ShowCapture* capture) {
    return capture == nullptr ? 0 : capture->firstHostTime.load(std::memory_order_acquire);
}

extern "C" int32_t show_capture_frames(const ShowCapture* capture) {
    return capture == nullptr ? 0 : capture->framesCaptured.load(std::memory_order_acquire);
}

extern "C" int32_t show_capture_errors(const ShowCapture* capture) {
    return capture == nullptr ? 0 : capture->errors.load(std::memory_order_relaxed);
}

// The capture callback: it only copies into the recording allocated at
// opening.
// Real-time thread: no allocation, no lock, no system call.
extern "C" void show_capture_input(ShowCapture* capture, const ShowTimeStamp* time, const float* samples,
                                   uint32_t frames, uint32_t channels) {
    if (capture == nullptr) {
        return;
    }
    // More than one callback may hand in.
    if (frames > maximumCallbackFrames) {
        capture->errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // No usable data, or no host time to place it.
    if (time == nullptr || (time->flags & SHOW_TIME_HOST_VALID) == 0 ||
        (frames > 0 && (samples == nullptr || channels != uint32_t(capture->channels)))) {
        capture->errors.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // A full recording stores nothing and counts no error.
    const int32_t captured = capture->framesCaptured.load(std::memory_order_relaxed);
    const int32_t room = capture->capacity - captured;
    const int32_t stored = int32_t(frames) < room ? int32_t(frames) : room;
    if (stored <= 0) {
        return;
    }
    if (captured == 0) {
        capture->firstHostTime.store(time->hostTime, std::memory_order_release);
    }
    std::memcpy(capture->buffer + size_t(captured) * size_t(capture->channels), samples,
                size_t(stored) * size_t(capture->channels) * sizeof(float));
    capture->framesCaptured.store(captured + stored, std::memory_order_release);
}
