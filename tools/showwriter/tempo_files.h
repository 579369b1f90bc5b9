#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetra::showwriter {

// A format 0 Standard MIDI File with one track holding a time signature and
// a tempo meta event at tick 0.
[[nodiscard]] std::vector<uint8_t> tempoMidiBytes(double tempoBPM, int beatsPerBar);

// The same tempo map as JSON: one event at frame 0.
[[nodiscard]] nlohmann::json tempoMapJSON(double tempoBPM, int beatsPerBar, int64_t sampleRate);

} // namespace lumetra::showwriter
