#include "engine/pipewire_output_stream.h"

#include "engine/pipewire_audio_format.h"
#include "engine/pipewire_stream_clock.h"

#include <pipewire/keys.h>
#include <spa/param/audio/raw.h>
#include <spa/pod/builder.h>

#include <algorithm>

#include <algorithm>
#include <string>

namespace lumetra {
namespace {

constexpr int64_t startTimeoutNs = 3'000'000'000;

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
    if (const int32_t status = output->connection_.open("lumetra-output"); status != 0) {
        return status;
    }
    output->progress_.loop = output->connection_.loop();

    const std::string target = std::to_string(node.serial);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_APP_NAME, "Lumetra",
        PW_KEY_NODE_NAME, "lumetra-output", PW_KEY_TARGET_OBJECT, target.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", "stream.dont-remix", "true", nullptr);

    const std::vector<uint32_t> positions =
        node.enumFormat ? node.enumFormat->positions : std::vector<uint32_t>{};
    uint8_t podBuffer[2048];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    const spa_pod* params[1] = {buildFloatFormat(builder, sampleRate, channels, positions)};

    PipeWireLoopLock lock(output->connection_.loop());
    output->stream_ = pw_stream_new(output->connection_.core(), "Lumetra output", props);
    if (output->stream_ == nullptr) {
        return -ENOMEM;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        e.state_changed = onStateChanged;
        return e;
    }();
    pw_stream_add_listener(output->stream_, &output->listener_, &events, output.get());
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                       PW_STREAM_FLAG_RT_PROCESS);
    int32_t status = pw_stream_connect(output->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags,
                                       params, 1);
    if (status == 0) {
        status = output->progress_.awaitStreaming(startTimeoutNs);
    }
    if (status != 0) {
        return status; // the destructor, after the lock is released, undoes it all
    }
    stream = std::move(output);
    return 0;
}

PipeWireOutputStream::~PipeWireOutputStream() {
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

void PipeWireOutputStream::onStateChanged(void* data, pw_stream_state, pw_stream_state newState,
                                          const char*) {
    static_cast<PipeWireOutputStream*>(data)->progress_.note(newState);
}

// Real-time thread: no allocation, no lock, no system call.
void PipeWireOutputStream::onProcess(void* data) {
    auto* self = static_cast<PipeWireOutputStream*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (buffer == nullptr) {
        return;
    }
    spa_data& plane = buffer->buffer->datas[0];
    const uint32_t stride = 4 * self->channels_;
    uint32_t frames = plane.data != nullptr ? plane.maxsize / stride : 0;
    if (buffer->requested != 0) {
        frames = uint32_t(std::min<uint64_t>(frames, buffer->requested));
    }
    if (frames > 0) {
        const ShowTimeStamp time = playbackTimeStamp(self->stream_);
        ShowAudioBuffer one{self->channels_, frames * stride, plane.data};
        ShowAudioBufferList list{1, &one};
        self->proc_(self->client_, &time, frames, &list);
    }
    plane.chunk->offset = 0;
    plane.chunk->stride = int32_t(stride);
    plane.chunk->size = frames * stride;
    pw_stream_queue_buffer(self->stream_, buffer);
}

} // namespace lumetra
