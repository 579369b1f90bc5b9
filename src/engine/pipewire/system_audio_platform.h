#pragma once

#include "engine/platform/audio_platform.h"

namespace lumetra {

// The audio server of this machine (its PipeWire server), connected on
// first use. For the executables to install (AudioPlatform::use) and hand
// on; nothing in the engine names it.
[[nodiscard]] AudioPlatform& systemAudioPlatform();

} // namespace lumetra
