#pragma once

#include "tools/showwriter/signal.h"
#include "tools/showwriter/song_music.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumetra::showwriter {

enum class DemoInstrument { drums, bass, keys, guide, click };

// "drums", "bass", "keys", "guide" or "click"; anything else: none.
[[nodiscard]] std::optional<DemoInstrument> demoInstrumentNamed(std::string_view name);

// The channel count the instrument is rendered with (drums and keys are stereo).
[[nodiscard]] int demoInstrumentChannels(DemoInstrument instrument);

// The instrument's part of `music`, `frames` long; rendered on first use.
[[nodiscard]] Signal demoInstrumentSignal(DemoInstrument instrument, const SongMusic& music, int64_t sampleRate,
                                          int64_t frames);

} // namespace lumetra::showwriter
