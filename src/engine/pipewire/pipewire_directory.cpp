/*
 * Mirrors the playable nodes, devices and default sink of a PipeWire server over a connection that
 * stays open between reads. Registry events on the loop's thread bind objects, and the events of
 * those objects fill in their details. A read takes the loop's lock, connects if needed, waits
 * until the requests sent so far are answered and copies the mirror into a snapshot. A failed read
 * drops the connection, so the next one starts afresh.
 */
#include "engine/pipewire/pipewire_directory.h"

#include "engine/pipewire/pipewire_library.h"

#include <nlohmann/json.hpp>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace lumetra {
namespace {

// How long one round trip may take before the server counts as unreachable.
constexpr int64_t roundTripTimeoutNs = 2'000'000'000;

// Copies the strings, because the dictionary belongs to PipeWire and is only lent for the duration
// of the event. A null dictionary gives an empty map.
std::map<std::string, std::string> propsOf(const spa_dict* dict) {
    std::map<std::string, std::string> props;
    if (dict != nullptr) {
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, dict) {
            if (item->key != nullptr && item->value != nullptr) {
                props[item->key] = item->value;
            }
        }
    }
    return props;
}

const char* lookup(const spa_dict* dict, const char* key) {
    return dict == nullptr ? nullptr : spa_dict_lookup(dict, key);
}

// Matches the whole class name, so application streams such as "Stream/Output/Audio" and pure
// sources are left out. A node without a class arrives as null and is refused.
bool isPlayableClass(const char* mediaClass) {
    return mediaClass != nullptr &&
           (std::strcmp(mediaClass, "Audio/Sink") == 0 || std::strcmp(mediaClass, "Audio/Duplex") == 0);
}

// Accepts nothing but decimal digits, where strtoull alone would let through signs, leading blanks
// and trailing text. Ten digits cannot overflow the 64-bit value, so the range test below is
// exact: "4294967295" is accepted, while "4294967296", "-1" and an empty text give nothing.
std::optional<uint32_t> parseUnsigned(const std::string& text) {
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return uint32_t(value);
}

} // namespace

// A missing key and an empty value look the same to the caller.
std::string PipeWireNode::prop(const std::string& key) const {
    const auto found = props.find(key);
    return found == props.end() ? std::string() : found->second;
}

// The pointer leads into this snapshot's own list, so it is valid only while the snapshot exists
// and its nodes are left unchanged. Null means that no node has this serial.
const PipeWireNode* PipeWireDirectorySnapshot::find(uint32_t serial) const {
    for (const PipeWireNode& node : nodes) {
        if (node.serial == serial) {
            return &node;
        }
    }
    return nullptr;
}

// Everything below is touched only with the thread loop locked (or on the
// loop's own thread, which holds the lock while it dispatches events).
struct PipeWireDirectory::State {
    // Owns one server object's proxy and the listener on it. PipeWire keeps the address of the
    // hook and of the object passed as event data, so a bound object must stay where it is; the
    // lists therefore hold pointers. The listener is removed first, so that destroying the proxy
    // cannot call back into an object being destroyed.
    struct Bound {
        State* owner = nullptr;
        uint32_t globalId = 0;
        pw_proxy* proxy = nullptr;
        spa_hook objectListener{};
        std::map<std::string, std::string> props;
        virtual ~Bound() {
            spa_hook_remove(&objectListener);
            pw_proxy_destroy(proxy);
        }
    };
    struct BoundNode : Bound {
        bool infoKnown = false;
        bool running = false;
        uint32_t inputPorts = 0;
        uint32_t outputPorts = 0;
        // The flags last announced for each parameter, which onNodeInfo compares to tell whether
        // the format must be read again.
        uint32_t enumFormatFlags = 0;
        uint32_t formatFlags = 0;
        std::optional<PipeWireAudioFormat> enumFormat;
        std::optional<PipeWireAudioFormat> currentFormat;
    };
    struct BoundDevice : Bound {};
    struct BoundMetadata : Bound {};

    std::mutex readers; // one reader at a time; guards the creation of the loop
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    // Set when the connection itself fails. It ends a waiting roundTrip and makes the next read
    // reconnect; disconnect() clears it.
    bool broken = false;
    int32_t lastError = 0;
    // The sequence number of the newest sync and of the last one answered. They start out
    // different, so a fresh connection never counts as complete before its first answer.
    int pendingSeq = 0;
    int doneSeq = -1;
    uint32_t defaultClockRate = 0;
    std::optional<std::string> defaultSinkName;
    std::vector<std::unique_ptr<BoundNode>> nodes; // announcement order
    std::vector<std::unique_ptr<BoundDevice>> devices;
    std::unique_ptr<BoundMetadata> metadata;

    // Disconnecting needs the lock, but stopping must happen without it: pw_thread_loop_stop waits
    // for the loop's thread, which needs the lock to finish. Without a loop there was never a
    // connection to close.
    ~State() {
        if (loop != nullptr) {
            pw_thread_loop_lock(loop);
            disconnect();
            pw_thread_loop_unlock(loop);
            pw_thread_loop_stop(loop);
            pw_thread_loop_destroy(loop);
        }
    }

    // Another request went out: the picture is complete once the server has
    // answered a sync issued after it.
    void requestSync() { pendingSeq = pw_core_sync(core, PW_ID_CORE, pendingSeq); }

    // Takes the connection down from the inside out: bound proxies and the registry belong to the
    // core, and the core to the context. Each null test lets this run on a partly built or already
    // closed connection. Call it with the loop locked.
    void disconnect() {
        nodes.clear();
        devices.clear();
        metadata.reset();
        defaultSinkName.reset();
        if (registry != nullptr) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
            registry = nullptr;
        }
        if (core != nullptr) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
            core = nullptr;
        }
        if (context != nullptr) {
            pw_context_destroy(context);
            context = nullptr;
        }
        broken = false;
        lastError = 0;
        doneSeq = -1;
        pendingSeq = 0;
    }

    // Opens the connection and attaches the listeners, but waits for nothing; the objects arrive
    // later as events, which roundTrip() lets through. Failures come back as a negative errno, or
    // -EIO when errno was not set.
    int32_t connect() {
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        if (context == nullptr) {
            return errno != 0 ? -errno : -EIO;
        }
        core = pw_context_connect(context, nullptr, 0);
        if (core == nullptr) {
            // Taken before the context is destroyed, since that call may change errno.
            const int32_t status = errno != 0 ? -errno : -EIO;
            pw_context_destroy(context);
            context = nullptr;
            return status;
        }
        // The listener keeps a pointer to this table rather than a copy, so it must live as long
        // as the hook; being static, it also serves later connections.
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.info = onCoreInfo;
            events.done = onCoreDone;
            events.error = onCoreError;
            return events;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = onGlobal;
            events.global_remove = onGlobalRemove;
            return events;
        }();
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        return 0;
    }

    // Waits until the newest sync is answered, not merely the one sent here. If that sync is
    // number 5 and an object announced meanwhile is bound, requestSync() raises pendingSeq to 6;
    // the answer to 5 then leaves the loop waiting, and 6 ends it with the new object's details
    // received.
    int32_t roundTrip() {
        requestSync();
        timespec deadline{};
        // An absolute deadline set once, so a steady flow of new objects cannot extend the wait
        // beyond two seconds in total.
        pw_thread_loop_get_time(loop, &deadline, roundTripTimeoutNs);
        while (doneSeq != pendingSeq && !broken) {
            // The wait releases the loop's lock while it sleeps. Without that the loop's thread
            // could not dispatch the events that end it.
            if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) {
                return -ETIMEDOUT;
            }
        }
        return broken ? (lastError != 0 ? lastError : -EPIPE) : 0;
    }

    void copyTo(PipeWireDirectorySnapshot& snapshot) const {
        snapshot = PipeWireDirectorySnapshot{};
        snapshot.defaultSinkName = defaultSinkName;
        snapshot.defaultClockRate = defaultClockRate;
        for (const auto& bound : nodes) {
            const auto serial = parseUnsigned(lookupProp(bound->props, "object.serial"));
            // Serials are how find() identifies a node, so one without a readable serial is left
            // out. That includes a node whose first info event has not come yet, since its
            // properties are still empty.
            if (!serial) {
                continue;
            }
            PipeWireNode node;
            node.serial = *serial;
            // The node's own properties win over those of its device.
            if (const auto deviceId = parseUnsigned(lookupProp(bound->props, "device.id"))) {
                for (const auto& device : devices) {
                    if (device->globalId == *deviceId) {
                        // Replaces the whole map, which is still empty at this point; the node's
                        // own properties are laid over it afterwards.
                        node.props = device->props;
                    }
                }
            }
            for (const auto& [key, value] : bound->props) {
                node.props[key] = value;
            }
            node.infoKnown = bound->infoKnown;
            node.running = bound->running;
            node.inputPorts = bound->inputPorts;
            node.outputPorts = bound->outputPorts;
            node.enumFormat = bound->enumFormat;
            node.currentFormat = bound->currentFormat;
            snapshot.nodes.push_back(std::move(node));
        }
    }

    // The empty text for a missing key makes parseUnsigned give nothing, so callers treat missing
    // and malformed numbers alike.
    static std::string lookupProp(const std::map<std::string, std::string>& props, const char* key) {
        const auto found = props.find(key);
        return found == props.end() ? std::string() : found->second;
    }

    // Core events.
    static void onCoreInfo(void* data, const pw_core_info* info) {
        auto* self = static_cast<State*>(data);
        if (const char* rate = lookup(info->props, "default.clock.rate")) {
            // An unreadable rate is stored as 0, while an info event without the key leaves the
            // earlier rate in place.
            self->defaultClockRate = parseUnsigned(rate).value_or(0);
        }
    }
    static void onCoreDone(void* data, uint32_t id, int seq) {
        auto* self = static_cast<State*>(data);
        if (id == PW_ID_CORE) {
            self->doneSeq = seq;
            // Wakes roundTrip(), which compares the numbers again itself. The false means that
            // this thread does not wait for the sleeper to acknowledge.
            pw_thread_loop_signal(self->loop, false);
        }
    }
    static void onCoreError(void* data, uint32_t id, int, int res, const char*) {
        auto* self = static_cast<State*>(data);
        // Errors of single objects (one that vanished while being bound) do
        // not matter; an error of the connection itself does.
        if (id == PW_ID_CORE) {
            self->broken = true;
            // Keeps the stored error negative, because roundTrip() returns it as the status and 0
            // would read as success.
            self->lastError = res < 0 ? res : -EPIPE;
            pw_thread_loop_signal(self->loop, false);
        }
    }

    // Registry events.
    static void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                         const spa_dict* props) {
        auto* self = static_cast<State*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
            isPlayableClass(lookup(props, PW_KEY_MEDIA_CLASS))) {
            // Every device is bound but only playable nodes are, because a node refers to its
            // device by id and the link is resolved only in copyTo(). The two may therefore be
            // announced in either order.
            self->bindNode(id);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
            self->bindDevice(id);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
            // A server can have several metadata objects; the one named "default" carries the
            // default sink.
            const char* name = lookup(props, PW_KEY_METADATA_NAME);
            if (name != nullptr && std::strcmp(name, "default") == 0) {
                self->bindMetadata(id);
            }
        }
    }
    static void onGlobalRemove(void* data, uint32_t id) {
        auto* self = static_cast<State*>(data);
        // Erasing the pointer destroys the bound object, which also detaches its listener and
        // proxy, so no further events reach it.
        std::erase_if(self->nodes, [id](const auto& node) { return node->globalId == id; });
        std::erase_if(self->devices, [id](const auto& device) { return device->globalId == id; });
        if (self->metadata && self->metadata->globalId == id) {
            self->metadata.reset();
            // The name came from this metadata object and must not outlive it.
            self->defaultSinkName.reset();
        }
    }

    // Sets owner and globalId before the caller attaches a listener, since handlers reach the
    // State through owner and removals are matched by globalId.
    template <typename T>
    std::unique_ptr<T> bind(uint32_t id, const char* type, uint32_t version) {
        auto bound = std::make_unique<T>();
        bound->owner = this;
        bound->globalId = id;
        bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, type, version, 0));
        return bound->proxy == nullptr ? nullptr : std::move(bound);
    }

    void bindNode(uint32_t id) {
        auto node = bind<BoundNode>(id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE);
        if (!node) {
            return;
        }
        static const pw_node_events events = [] {
            pw_node_events e{};
            e.version = PW_VERSION_NODE_EVENTS;
            e.info = onNodeInfo;
            e.param = onNodeParam;
            return e;
        }();
        // The listener goes on before the parameters are requested, so their answers have
        // somewhere to go. The raw pointer stays valid when the unique_ptr moves into the list.
        pw_proxy_add_object_listener(node->proxy, &node->objectListener, &events, node.get());
        auto* proxy = reinterpret_cast<pw_node*>(node->proxy);
        // Asks for one entry from index 0, so of several offered formats only the first is kept.
        pw_node_enum_params(proxy, 0, SPA_PARAM_EnumFormat, 0, 1, nullptr);
        pw_node_enum_params(proxy, 0, SPA_PARAM_Format, 0, 1, nullptr);
        nodes.push_back(std::move(node));
        // Issued after the parameter requests, so that a waiting roundTrip() also waits for their
        // answers.
        requestSync();
    }

    void bindDevice(uint32_t id) {
        auto device = bind<BoundDevice>(id, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE);
        if (!device) {
            return;
        }
        static const pw_device_events events = [] {
            pw_device_events e{};
            e.version = PW_VERSION_DEVICE_EVENTS;
            e.info = onDeviceInfo;
            return e;
        }();
        pw_proxy_add_object_listener(device->proxy, &device->objectListener, &events, device.get());
        devices.push_back(std::move(device));
        // No parameters are requested here; the sync is for the info event that brings the
        // device's properties.
        requestSync();
    }

    void bindMetadata(uint32_t id) {
        auto bound = bind<BoundMetadata>(id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA);
        if (!bound) {
            return;
        }
        static const pw_metadata_events events = [] {
            pw_metadata_events e{};
            e.version = PW_VERSION_METADATA_EVENTS;
            e.property = onMetadataProperty;
            return e;
        }();
        pw_proxy_add_object_listener(bound->proxy, &bound->objectListener, &events, bound.get());
        // A later object of the same name replaces, and thereby destroys, the earlier one.
        metadata = std::move(bound);
        requestSync();
    }

    // Node events.
    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* node = static_cast<BoundNode*>(data);
        node->infoKnown = true;
        node->running = info->state == PW_NODE_STATE_RUNNING;
        node->inputPorts = info->n_input_ports;
        node->outputPorts = info->n_output_ports;
        // Events may report other changes alone; without this test they would overwrite the known
        // properties with a dictionary that was not sent as changed.
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
            node->props = propsOf(info->props);
        }
        if ((info->change_mask & PW_NODE_CHANGE_MASK_PARAMS) == 0) {
            return;
        }
        // A changed parameter is read again; a node that suspends loses its
        // current format.
        auto* proxy = reinterpret_cast<pw_node*>(node->proxy);
        for (uint32_t i = 0; i < info->n_params; ++i) {
            const spa_param_info& param = info->params[i];
            uint32_t* known = param.id == SPA_PARAM_EnumFormat ? &node->enumFormatFlags
                              : param.id == SPA_PARAM_Format   ? &node->formatFlags
                                                               : nullptr;
            // PipeWire flips a serial bit in the flags when a parameter's content changes but its
            // access does not. Starting from 0, flags of 2 trigger a read, a repeated 2 is skipped
            // and 3 triggers another.
            if (known == nullptr || *known == param.flags) {
                continue;
            }
            *known = param.flags;
            (param.id == SPA_PARAM_EnumFormat ? node->enumFormat : node->currentFormat).reset();
            // The old format is already dropped, so the field stays empty if the node has no such
            // parameter to send.
            pw_node_enum_params(proxy, 0, param.id, 0, 1, nullptr);
            node->owner->requestSync();
        }
    }
    static void onNodeParam(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
        auto* node = static_cast<BoundNode*>(data);
        auto format = readAudioFormat(param);
        // A parameter that is not raw audio leaves the stored format as it was.
        if (!format) {
            return;
        }
        if (id == SPA_PARAM_EnumFormat) {
            node->enumFormat = std::move(format);
        } else if (id == SPA_PARAM_Format) {
            node->currentFormat = std::move(format);
        }
    }

    static void onDeviceInfo(void* data, const pw_device_info* info) {
        auto* device = static_cast<BoundDevice*>(data);
        if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0) {
            device->props = propsOf(info->props);
        }
    }

    static int onMetadataProperty(void* data, uint32_t subject, const char* key, const char*,
                                  const char* value) {
        auto* bound = static_cast<BoundMetadata*>(data);
        State* self = bound->owner;
        if (key == nullptr) {
            self->defaultSinkName.reset(); // every key was removed
            return 0;
        }
        if (subject != PW_ID_CORE || std::strcmp(key, "default.audio.sink") != 0) {
            return 0;
        }
        // Cleared before parsing, so a removed key (null value) or an unusable one leaves no
        // default rather than a stale name.
        self->defaultSinkName.reset();
        if (value != nullptr) {
            // The last argument turns exceptions off, as none may pass through PipeWire's C code.
            // Malformed text gives a discarded value, which fails the is_object test. A value of
            // {"name":"x"} makes the default sink x.
            const auto json = nlohmann::json::parse(value, nullptr, false);
            if (json.is_object() && json.contains("name") && json["name"].is_string()) {
                self->defaultSinkName = json["name"].get<std::string>();
            }
        }
        return 0;
    }
};

// Contacts no server; the loop and the connection wait for the first read().
PipeWireDirectory::PipeWireDirectory() : state_(std::make_unique<State>()) {}

// Defined here because destroying the State needs its complete type.
PipeWireDirectory::~PipeWireDirectory() = default;

int32_t PipeWireDirectory::read(PipeWireDirectorySnapshot& snapshot) {
    State& state = *state_;
    // The loop's lock could not do this job: it does not exist before the first read, and
    // roundTrip() releases it while waiting, when a second reader could disconnect underneath the
    // first.
    const std::lock_guard<std::mutex> guard(state.readers);
    if (state.loop == nullptr) {
        initialisePipeWire();
        state.loop = pw_thread_loop_new("lumetra-devices", nullptr);
        if (state.loop == nullptr || pw_thread_loop_start(state.loop) != 0) {
            return errno != 0 ? -errno : -EIO;
        }
    }
    pw_thread_loop_lock(state.loop);
    int32_t status = 0;
    // True on the first read, after a failed one, and when the connection broke between reads.
    if (state.core == nullptr || state.broken) {
        state.disconnect();
        status = state.connect();
    }
    if (status == 0) {
        // Needed on a connection that was already open too, so that changes the server has sent
        // are taken in before the copy.
        status = state.roundTrip();
    }
    if (status == 0) {
        // The caller's snapshot is replaced only on success; after a failure it keeps its former
        // content.
        state.copyTo(snapshot);
    } else {
        state.disconnect(); // the next read connects afresh
    }
    pw_thread_loop_unlock(state.loop);
    return status;
}

} // namespace lumetra
