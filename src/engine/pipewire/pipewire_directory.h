#pragma once

#include "engine/pipewire/pipewire_audio_format.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;

namespace lumetra {

// One node that can play (a sink or a duplex node) as the server describes it.
struct PipeWireNode {
    uint32_t serial = 0; // object.serial: the device id of the platform
    std::map<std::string, std::string> props; // node properties over its device's
    bool infoKnown = false;
    bool running = false;
    uint32_t inputPorts = 0;  // what streams play into
    uint32_t outputPorts = 0; // capture or monitor side
    std::optional<PipeWireAudioFormat> enumFormat;
    std::optional<PipeWireAudioFormat> currentFormat;

    [[nodiscard]] std::string prop(const std::string& key) const;
};

// The playable nodes and the defaults of the server at one moment.
struct PipeWireDirectorySnapshot {
    std::vector<PipeWireNode> nodes; // in the order the server announced them
    std::optional<std::string> defaultSinkName; // node.name of the default sink
    uint32_t defaultClockRate = 0;

    [[nodiscard]] const PipeWireNode* find(uint32_t serial) const;
};

// A lasting connection to the audio server that follows its nodes, their
// devices and the default sink. Thread-safe; reconnects after the server
// went away.
class PipeWireDirectory {
public:
    PipeWireDirectory();
    ~PipeWireDirectory();
    PipeWireDirectory(const PipeWireDirectory&) = delete;
    PipeWireDirectory& operator=(const PipeWireDirectory&) = delete;

    // Waits until the picture matches the server (one round trip) and copies
    // it. Status 0, or a negative errno value.
    int32_t read(PipeWireDirectorySnapshot& snapshot);

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace lumetra
