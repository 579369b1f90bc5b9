#pragma once

#include "engine/platform/audio_platform.h"

#include <cstdint>

namespace lumetra {

// The number a transport has in the `--devices` line ("type=") and in the
// report's "transport": the four characters of the listing's first
// version ('usb ', 'virt', ...) read as one big-endian 32-bit number, so
// that lines and reports read by earlier tools keep their meaning. 0 for
// an unknown transport.
[[nodiscard]] uint32_t transportCode(AudioTransport transport);

} // namespace lumetra
