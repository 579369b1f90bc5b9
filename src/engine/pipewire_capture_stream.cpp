/*
 * Records 32-bit float audio from one PipeWire node and hands each buffer to a client callback.
 * Starting opens a private connection, connects an input stream to the node and blocks until it
 * streams or fails; the caller gets the object only on success. From then on the data thread
 * dequeues a buffer, stamps it with its capture time, calls the client and queues the buffer
 * again. Destruction disconnects the stream before the connection goes.
 */
#include "engine/pipewire_capture_stream.h"

#include "engine/pipewire_audio_format.h"
#include "engine/pipewire_stream_clock.h"

#include <pipewire/keys.h>
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>

#include <algorithm>

#include <string>

namespace lumetra {
namespace {

constexpr int64_t startTimeoutNs = 3'000'000'000;

} // namespace

int32_t PipeWireCaptureStream::start(const PipeWireNode& node, uint32_t channels,
                                     uint32_t sampleRate, AudioCaptureProc proc, void* client,
                                     std::unique_ptr<PipeWireCaptureStream>& stream) {
    // Any earlier stream is destroyed first, so it is gone even when this start fails.
    stream.reset();
    // The upper bound is the number of channel positions a raw format can describe;
    // buildFloatFormat() fills no more than that.
    if (channels < 1 || channels > SPA_AUDIO_MAX_CHANNELS || sampleRate < 1 || proc == nullptr) {
        return statusNope;
    }
    std::unique_ptr<PipeWireCaptureStream> capture(new PipeWireCaptureStream());
    capture->channels_ = channels;
    capture->sampleRate_ = sampleRate;
    capture->proc_ = proc;
    capture->client_ = client;
    if (const int32_t status = capture->connection_.open("lumetra-capture"); status != 0) {
        return status;
    }
    // Must be set before the listener is added, since note() signals this loop on every state
    // change.
    capture->progress_.loop = capture->connection_.loop();

    // A sink is recorded at its monitor, a duplex node at its capture side.
    const bool monitor = node.prop("media.class") == "Audio/Sink";
    // The target is named by its serial, and the stream is told not to reconnect elsewhere if that
    // node goes away.
    const std::string target = std::to_string(node.serial);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME, "Lumetra",
        PW_KEY_NODE_NAME, "lumetra-capture", PW_KEY_TARGET_OBJECT, target.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", "stream.dont-remix", "true",
        PW_KEY_STREAM_CAPTURE_SINK, monitor ? "true" : "false", nullptr);

    const std::vector<uint32_t> positions =
        node.enumFormat ? node.enumFormat->positions : std::vector<uint32_t>{};
    uint8_t podBuffer[2048];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    // The pod points into podBuffer, which therefore has to stay in scope until
    // pw_stream_connect() has returned.
    const spa_pod* params[1] = {buildFloatFormat(builder, sampleRate, channels, positions)};

    // The event thread is already running, so stream calls need its lock. Declared after
    // `capture`, the lock is released first on an early return; the destructor can then lock again
    // and stop the loop.
    PipeWireLoopLock lock(capture->connection_.loop());
    // The stream takes ownership of props, so they are not freed here.
    capture->stream_ = pw_stream_new(capture->connection_.core(), "Lumetra capture", props);
    if (capture->stream_ == nullptr) {
        return -ENOMEM;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        e.state_changed = onStateChanged;
        return e;
    }();
    pw_stream_add_listener(capture->stream_, &capture->listener_, &events, capture.get());
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS);
    int32_t status = pw_stream_connect(capture->stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags,
                                       params, 1);
    if (status == 0) {
        status = capture->progress_.awaitStreaming(startTimeoutNs);
    }
    if (status != 0) {
        return status; // the destructor, after the lock is released, undoes it all
    }
    stream = std::move(capture);
    return 0;
}

// Also runs for a start that failed. Without a stream there is nothing to disconnect, and
// connection_ cleans up after itself once this body is done and the lock released.
PipeWireCaptureStream::~PipeWireCaptureStream() {
    if (stream_ != nullptr) {
        {
            PipeWireLoopLock lock(connection_.loop());
            // Disconnecting waits for the data thread, so no process call
            // is running or will run afterwards.
            pw_stream_disconnect(stream_);
            spa_hook_remove(&listener_);
            pw_stream_destroy(stream_);
        }
        stream_ = nullptr;
    }
}

void PipeWireCaptureStream::onStateChanged(void* data, pw_stream_state, pw_stream_state newState,
                                           const char*) {
    static_cast<PipeWireCaptureStream*>(data)->progress_.note(newState);
}

// Real-time thread: no allocation, no lock, no system call.
void PipeWireCaptureStream::onProcess(void* data) {
    auto* self = static_cast<PipeWireCaptureStream*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) {
        return;
    }
    const spa_data& plane = buffer->buffer->datas[0];
    // Bytes of one interleaved frame: 4 per float sample, so 8 for stereo. A chunk shorter than
    // one frame is not passed on.
    const uint32_t stride = 4 * self->channels_;
    if (plane.data != nullptr && plane.chunk->size >= stride) {
        // Offset and size are kept within the mapped memory. With maxsize 8192, offset 8200 and
        // size 4096 in stereo, reading starts at byte 8 and yields 4096 / 8 = 512 frames.
        const uint32_t offset = plane.chunk->offset % plane.maxsize;
        const uint32_t bytes = std::min(plane.chunk->size, plane.maxsize - offset);
        const uint32_t frames = bytes / stride;
        const ShowTimeStamp time = captureTimeStamp(self->stream_, frames, self->sampleRate_);
        const auto* samples =
            reinterpret_cast<const float*>(static_cast<const uint8_t*>(plane.data) + offset);
        // The samples belong to the dequeued buffer, so the client may read them only during this
        // call.
        self->proc_(self->client_, &time, samples, frames, self->channels_);
    }
    // Reached for skipped chunks too: a buffer that is not queued again is lost to the stream,
    // which would soon have none left to fill.
    pw_stream_queue_buffer(self->stream_, buffer);
}

} // namespace lumetra
