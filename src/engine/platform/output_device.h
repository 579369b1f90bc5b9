#pragma once

#include "engine/platform/audio_platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra {

// One device that can play, as the device list describes it.
struct OutputDevice {
    uint32_t id = 0;
    std::string name;      // "Output <id>" when the server gives none
    int64_t channels = 0;  // output channels, > 0 in the list
    int64_t inputChannels = 0;  // what a recording of it can take; 0 when not known
    double rate = 0;       // the rate it runs at, 0 when not known
    AudioTransport transport = AudioTransport::unknown;
    bool playable = false; // a stream can play into it (AudioOutput::takesStreams)
    bool inUse = false;    // running somewhere (any process)
    bool isDefault = false;

    // name · channels ch · whole rate Hz, as listings and pickers show it.
    [[nodiscard]] std::string label() const;
    // Virtual and aggregate devices, opened through a converting stream.
    [[nodiscard]] bool isVirtual() const;

    // The devices of `platform` that can play, sorted by name, from one
    // look at the server. Only a failing device list throws; a device whose
    // details are not known is listed with fallbacks or left out.
    [[nodiscard]] static std::vector<OutputDevice> outputs(AudioPlatform& platform);
    // The devices of the current audio platform (AudioPlatform::current()).
    [[nodiscard]] static std::vector<OutputDevice> outputs();
    // Resolves a device argument: "id:" and a device id, or an exact name.
    [[nodiscard]] static OutputDevice pick(const std::string& text, const std::vector<OutputDevice>& list);

    bool operator==(const OutputDevice&) const = default;
};

// Finder-like order of device names: letters without regard to case, runs
// of digits by their value. True when `a` sorts before `b`.
[[nodiscard]] bool deviceNameLess(const std::string& a, const std::string& b);

} // namespace lumetra
