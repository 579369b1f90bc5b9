#include "package/sample_conversion.h"

#include <algorithm>
#include <array>

namespace lumetra {

namespace {

constexpr std::uint16_t integerPCM = 1;
constexpr std::uint16_t ieeeFloat = 3;
constexpr std::uint16_t extensible = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT share this GUID but for the
// leading 16-bit format tag: {tag-0000-0010-8000-00AA00389B71}, as stored.
constexpr std::array<std::uint8_t, 14> subFormatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                     0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The plain format tag the header stands for: 1 or 3 as stored, or that of
// a PCM or float sub-format whose valid bits equal the container's.
std::optional<std::uint16_t> plainFormatTag(const WAVParseResult& header) {
    const WAVFormat& format = *header.format;
    if (format.audioFormat != extensible) {
        return format.audioFormat;
    }
    if (!header.formatExtension) {
        return std::nullopt;
    }
    const WAVFormatExtension& extension = *header.formatExtension;
    const auto& guid = extension.subFormat;
    const std::uint16_t tag = std::uint16_t(guid[0] | (guid[1] << 8));
    const bool knownFamily = std::equal(subFormatTail.begin(), subFormatTail.end(), guid.begin() + 2);
    if (!knownFamily || (tag != integerPCM && tag != ieeeFloat) ||
        extension.validBitsPerSample != format.bitsPerSample) {
        return std::nullopt;
    }
    return tag;
}

} // namespace

std::optional<SampleEncoding> sampleEncoding(const WAVParseResult& header) {
    if (!header.format) {
        return std::nullopt;
    }
    const auto tag = plainFormatTag(header);
    const std::uint16_t bits = header.format->bitsPerSample;
    if (tag == ieeeFloat && bits == 32) {
        return SampleEncoding::float32;
    }
    if (tag == integerPCM) {
        switch (bits) {
        case 16: return SampleEncoding::int16;
        case 24: return SampleEncoding::int24;
        case 32: return SampleEncoding::int32;
        default: break;
        }
    }
    return std::nullopt;
}

} // namespace lumetra
