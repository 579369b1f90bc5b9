#pragma once

#include "engine/audio_platform.h"

namespace lumetra {

// The audio server of this machine (PipeWire), connected on first use.
AudioPlatform& systemAudioPlatform();

} // namespace lumetra
