#pragma once

#include "engine/platform/audio_platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumetra {

// One device that can play, as the device list describes it.
struct OutputDevice {
    uint32_t id = 0;
    std::string name;      // "Output <id>" when the name cannot be read
    int64_t channels = 0;  // output channels, > 0 in the list
    double rate = 0;       // nominal sample rate, 0 when it cannot be read
    uint32_t transport = 0; // transport code, 0 when it cannot be read
    bool float32 = false;  // every output stream is packed little-endian 32-bit float
    bool inUse = false;    // running somewhere (any process)
    bool isDefault = false;

    // name · channels ch · whole rate Hz, as listings and pickers show it.
    [[nodiscard]] std::string label() const;
    // Virtual and aggregate devices, opened through a converting stream.
    [[nodiscard]] bool isVirtual() const;

    // The devices of `platform` that can play, sorted by name. Only a
    // failing device list throws; a device whose details cannot be read is
    // listed with fallbacks or left out.
    [[nodiscard]] static std::vector<OutputDevice> outputs(AudioPlatform& platform);
    // The devices of the current audio platform (AudioPlatform::current()).
    [[nodiscard]] static std::vector<OutputDevice> outputs();
    // Resolves a device argument: "id:" and a device id, or an exact name.
    [[nodiscard]] static OutputDevice pick(const std::string& text, const std::vector<OutputDevice>& list);
    // Channels of the device in the scope; 0 on any failure.
    [[nodiscard]] static int64_t channelCount(uint32_t device, AudioScope scope);

    bool operator==(const OutputDevice&) const = default;
};

// Finder-like order of device names: letters without regard to case, runs
// of digits by their value. True when `a` sorts before `b`.
[[nodiscard]] bool deviceNameLess(const std::string& a, const std::string& b);

} // namespace lumetra
