#include "engine/pipewire/pipewire_stream.h"

#include "engine/pipewire/pipewire_audio_format.h"
#include "engine/pipewire/pipewire_cycle.h"

#include <pipewire/core.h>
#include <pipewire/keys.h>
#include <pipewire/node.h>
#include <pipewire/proxy.h>
#include <pipewire/type.h>
#include <spa/pod/builder.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lumetra {
namespace {

constexpr int64_t startTimeoutNs = 3'000'000'000;

} // namespace

int32_t PipeWireStream::open(const PipeWireNode& node, uint32_t channels, uint32_t sampleRate, uint32_t cycleFrames,
                             const PipeWireStreamRole& role, Process process, void* owner) {
    process_ = process;
    owner_ = owner;
    if (const int32_t status = connection_.open(role.nodeName); status != 0) {
        return status;
    }
    progress_.loop = connection_.loop();

    // A sink is recorded at its monitor, a duplex node at its capture side.
    const bool monitor = role.direction == PW_DIRECTION_INPUT && node.prop("media.class") == "Audio/Sink";
    const std::string target = std::to_string(node.serial);
    const std::string graphRate = "1/" + std::to_string(sampleRate);
    const std::string cycle = std::to_string(cycleFrames) + "/" + std::to_string(requestedCycleRate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, role.category, PW_KEY_APP_NAME, "Lumetra",
        PW_KEY_NODE_NAME, role.nodeName, PW_KEY_TARGET_OBJECT, target.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true",
        // The samples reach the device as they are: no channel mixing, no
        // dither, no resampling, and no volume a session manager remembered
        // for an earlier stream of this name.
        "stream.dont-remix", "true", "channelmix.normalize", "false", "channelmix.mix-lfe", "false",
        "channelmix.upmix", "false", "dither.noise", "0", "dither.method", "none", "resample.disable", "true",
        "state.restore-props", "false",
        // The graph is asked to run at the show's rate (where the server
        // allows that rate) and to keep it while the stream plays; the
        // output checks what it got. Forcing the rate is not asked for: it
        // would move the graph to a rate the device's own format does not
        // have, and the device's converter would resample.
        PW_KEY_NODE_RATE, graphRate.c_str(), PW_KEY_NODE_LOCK_RATE, "true",
        // Recordings ask for the outputs' standard cycle, so that a recorder
        // opened before an output does not change the graph's quantum under it.
        PW_KEY_NODE_LATENCY, cycle.c_str(), nullptr);
    if (props != nullptr && role.direction == PW_DIRECTION_INPUT) {
        pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, monitor ? "true" : "false");
    }

    const std::vector<uint32_t> positions = node.enumFormat ? node.enumFormat->positions : std::vector<uint32_t>{};
    uint8_t podBuffer[2048];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    const spa_pod* params[1] = {buildFloatFormat(builder, sampleRate, channels, positions)};

    PipeWireLoopLock lock(connection_.loop());
    targetSerial_ = node.serial;
    registry_ = pw_core_get_registry(connection_.core(), PW_VERSION_REGISTRY, 0);
    if (registry_ != nullptr) {
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = onGlobal;
            e.global_remove = onGlobalRemove;
            return e;
        }();
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
    }
    stream_ = pw_stream_new(connection_.core(), role.streamName, props);
    if (stream_ == nullptr) {
        return -ENOMEM;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = onProcess;
        e.state_changed = onStateChanged;
        return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    const auto flags =
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    int32_t status = pw_stream_connect(stream_, role.direction, PW_ID_ANY, flags, params, 1);
    if (status == 0) {
        status = progress_.awaitStreaming(startTimeoutNs);
    }
    return status; // on failure the destructor, after the lock is released, undoes it all
}

PipeWireStream::~PipeWireStream() {
    if (registry_ != nullptr) {
        PipeWireLoopLock lock(connection_.loop());
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (stream_ == nullptr) {
        return;
    }
    PipeWireLoopLock lock(connection_.loop());
    // Disconnecting waits for the data thread, so no process call is
    // running or will run afterwards.
    pw_stream_disconnect(stream_);
    spa_hook_remove(&listener_);
    pw_stream_destroy(stream_);
    stream_ = nullptr;
}

void PipeWireStream::onStateChanged(void* data, pw_stream_state, pw_stream_state newState, const char*) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (newState == PW_STREAM_STATE_STREAMING) {
        self->streamed_ = true;
    }
    if (self->streamed_ && (newState == PW_STREAM_STATE_ERROR || newState == PW_STREAM_STATE_UNCONNECTED)) {
        self->gone_.store(true, std::memory_order_release);
    }
    self->progress_.note(newState);
}

void PipeWireStream::onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) {
        return;
    }
    const char* serial = spa_dict_lookup(props, PW_KEY_OBJECT_SERIAL);
    if (serial != nullptr && std::strtoul(serial, nullptr, 10) == self->targetSerial_) {
        self->targetID_ = id;
    }
}

void PipeWireStream::onGlobalRemove(void* data, uint32_t id) {
    auto* self = static_cast<PipeWireStream*>(data);
    if (id == self->targetID_) {
        self->gone_.store(true, std::memory_order_release);
    }
}

// Real-time thread: no allocation, no lock, no system call.
void PipeWireStream::onProcess(void* data) {
    auto* self = static_cast<PipeWireStream*>(data);
    self->process_(self->owner_);
}

} // namespace lumetra
