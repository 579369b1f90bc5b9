#include "engine/transport_code.h"

namespace lumetra {
namespace {

constexpr uint32_t fourCharacters(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

} // namespace

uint32_t transportCode(AudioTransport transport) {
    switch (transport) {
    case AudioTransport::unknown: return 0;
    case AudioTransport::builtIn: return fourCharacters("bltn");
    case AudioTransport::usb: return fourCharacters("usb ");
    case AudioTransport::pci: return fourCharacters("pci ");
    case AudioTransport::hdmi: return fourCharacters("hdmi");
    case AudioTransport::bluetooth: return fourCharacters("blue");
    case AudioTransport::fireWire: return fourCharacters("fire");
    case AudioTransport::virtualDevice: return fourCharacters("virt");
    case AudioTransport::aggregate: return fourCharacters("grup");
    }
    return 0;
}

} // namespace lumetra
