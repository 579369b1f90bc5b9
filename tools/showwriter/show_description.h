#pragma once

#include "tools/showwriter/show_contents.h"

#include <nlohmann/json.hpp>

namespace lumetra::showwriter {

// A ShowSpec from a short JSON description with the same field names. Absent
// fields keep their defaults; a stem's "format" is "int16", "int24", "int32" or
// "float32"; its "signal" is "sine:<hz>", "noise", "silence" or "test" (the
// default), or "instrument" names a synthesised part ("drums", "bass", "keys",
// "guide", "click") played at the song's "tempoBPM". A description without
// "patch" routes every stem role to FOH (guide to IEM) on consecutive ports,
// then the click to IEM.
[[nodiscard]] ShowSpec showSpecFromJSON(const nlohmann::json& description);

} // namespace lumetra::showwriter
