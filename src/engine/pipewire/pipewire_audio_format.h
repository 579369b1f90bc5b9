#pragma once

#include "engine/platform/audio_platform.h"

#include <cstdint>
#include <optional>
#include <vector>

struct spa_pod;
struct spa_pod_builder;

namespace lumetra {

// A raw audio format as a node announces it: the default value of every
// choice, 0 where a field is absent.
struct PipeWireAudioFormat {
    uint32_t sampleFormat = 0; // enum spa_audio_format
    uint32_t rate = 0;
    uint32_t channels = 0;
    std::vector<uint32_t> positions; // enum spa_audio_channel
};

// Reads an EnumFormat or Format parameter; nothing when it is not raw audio.
std::optional<PipeWireAudioFormat> readAudioFormat(const spa_pod* param);

// Builds the parameter asking for 32-bit float at `rate` with `channels`
// channels, placed on `positions` (first `channels` used; the rest numbered
// auxiliary channels), interleaved.
const spa_pod* buildFloatFormat(spa_pod_builder& builder, uint32_t rate, uint32_t channels,
                                const std::vector<uint32_t>& positions);

} // namespace lumetra
