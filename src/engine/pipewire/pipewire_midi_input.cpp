// The player's MIDI input on a PipeWire server: a filter node with one
// "8 bit raw midi" input port. Its process callback runs on the
// connection's data thread and hands each message to the caller through a
// single-producer, single-consumer queue of fixed size.
#include "base/show_error.h"
#include "base/ui_text.h"
#include "engine/pipewire/pipewire_stream_connection.h"
#include "engine/platform/midi_input.h"

#include <pipewire/filter.h>
#include <pipewire/keys.h>
#include <pipewire/pipewire.h>
#include <spa/control/control.h>
#include <spa/pod/iter.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumetra {
namespace {

constexpr size_t queueSize = 256;  // messages between two takes; a foot controller sends a few

std::string midiMessage(int32_t status) {
    return uiText("無法在音訊伺服器上建立MIDI輸入（" + std::string(std::strerror(-status)) + "）。",
                  "Could not offer a MIDI input on the audio server (" + std::string(std::strerror(-status)) + ").");
}

class PipeWireMidiInput final : public MidiInput {
public:
    PipeWireMidiInput() {
        if (const int32_t status = connection_.open("lumetra-midi-in"); status != 0) {
            throw ShowError(midiMessage(status));
        }
        PipeWireLoopLock lock(connection_.loop());
        static const pw_filter_events events = [] {
            pw_filter_events e{};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.process = onProcess;
            return e;
        }();
        filter_ = pw_filter_new(connection_.core(), "Lumetra MIDI in",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Filter",
                                                  PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, "lumetra-midi-in",
                                                  PW_KEY_APP_NAME, "Lumetra", nullptr));
        if (filter_ == nullptr) {
            throw ShowError(midiMessage(-ENOMEM));
        }
        pw_filter_add_listener(filter_, &listener_, &events, this);
        port_ = pw_filter_add_port(filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                   pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "input",
                                                     nullptr),
                                   nullptr, 0);
        if (port_ == nullptr || pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
            pw_filter_destroy(filter_);
            filter_ = nullptr;
            throw ShowError(midiMessage(-EIO));
        }
    }

    ~PipeWireMidiInput() override {
        if (filter_ != nullptr) {
            PipeWireLoopLock lock(connection_.loop());
            pw_filter_destroy(filter_);  // no process call after this
        }
    }

    std::vector<MidiMessage> take() override {
        std::vector<MidiMessage> taken;
        const size_t written = written_.load(std::memory_order_acquire);
        for (size_t read = read_.load(std::memory_order_relaxed); read != written; ++read) {
            taken.push_back(queue_[read % queueSize]);
        }
        read_.store(written, std::memory_order_release);
        return taken;
    }

    uint64_t dropped() const override { return dropped_.load(std::memory_order_relaxed); }

private:
    // Real-time thread: no allocation, no lock, no system call.
    static void onProcess(void* data, spa_io_position* position) {
        auto* self = static_cast<PipeWireMidiInput*>(data);
        const uint32_t frames = position != nullptr ? uint32_t(position->clock.duration) : 0;
        auto* pod = static_cast<spa_pod*>(pw_filter_get_dsp_buffer(self->port_, frames));
        if (pod == nullptr || !spa_pod_is_sequence(pod)) {
            return;
        }
        spa_pod_control* control = nullptr;
        SPA_POD_SEQUENCE_FOREACH(reinterpret_cast<spa_pod_sequence*>(pod), control) {
            if (control->type != SPA_CONTROL_Midi) {
                continue;
            }
            const auto* bytes = static_cast<const uint8_t*>(SPA_POD_BODY(&control->value));
            const uint32_t size = SPA_POD_BODY_SIZE(&control->value);
            if (size < 1 || size > 3) {
                continue;  // system exclusive and the like carry no command
            }
            self->push(bytes, size);
        }
    }

    // The queue's contract: the data thread alone writes slots and
    // `written_` (release); the taker alone moves `read_` (release) and
    // reads slots below `written_` after an acquire. A full queue drops.
    // Real-time thread: no allocation, no lock, no system call.
    void push(const uint8_t* bytes, uint32_t size) {
        const size_t written = written_.load(std::memory_order_relaxed);
        if (written - read_.load(std::memory_order_acquire) >= queueSize) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        MidiMessage& slot = queue_[written % queueSize];
        slot = MidiMessage{bytes[0], size > 1 ? bytes[1] : uint8_t(0), size > 2 ? bytes[2] : uint8_t(0), uint8_t(size)};
        written_.store(written + 1, std::memory_order_release);
    }

    PipeWireStreamConnection connection_;
    pw_filter* filter_ = nullptr;
    void* port_ = nullptr;
    spa_hook listener_{};
    std::array<MidiMessage, queueSize> queue_{};
    std::atomic<size_t> written_{0};
    std::atomic<size_t> read_{0};
    std::atomic<uint64_t> dropped_{0};
};

} // namespace

std::unique_ptr<MidiInput> openMidiInput() { return std::make_unique<PipeWireMidiInput>(); }

} // namespace lumetra
