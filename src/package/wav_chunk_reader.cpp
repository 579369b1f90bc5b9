#include "package/wav_chunk_reader.h"

namespace lumetra::WAVChunkReader {

namespace {

constexpr std::uint64_t riffHeaderBytes = 12;
constexpr std::uint64_t chunkHeaderBytes = 8;
constexpr std::uint64_t formatBodyBytes = 16;
// WAVE_FORMAT_EXTENSIBLE: the plain 16 bytes, a 2-byte extension size of at
// least 22, valid bits, channel mask and the 16-byte sub-format GUID.
constexpr std::uint16_t extensibleFormatTag = 0xFFFE;
constexpr std::uint64_t extensibleBodyBytes = 40;
constexpr std::uint64_t extensionBytes = 22;
// The time reference sits at bytes 338..345 of a Broadcast Wave "bext" body.
constexpr std::uint64_t timeReferenceOffset = 338;
constexpr std::uint64_t bextBodyBytes = timeReferenceOffset + 8;

// Appends one replacement character, U+FFFD.
void appendReplacement(std::string& text) { text += "\xEF\xBF\xBD"; }

// Decodes UTF-8, replacing each maximal ill-formed subsequence by one U+FFFD.
std::string decodeUTF8(std::span<const std::uint8_t> bytes) {
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t secondLow = 0x80;
        std::uint8_t secondHigh = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) secondLow = 0xA0;  // no overlong forms
            if (lead == 0xED) secondHigh = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) secondLow = 0x90;  // no overlong forms
            if (lead == 0xF4) secondHigh = 0x8F; // nothing above U+10FFFF
        } else {
            appendReplacement(text);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool valid = true;
        for (; next < i + length; ++next) {
            const std::uint8_t low = next == i + 1 ? secondLow : 0x80;
            const std::uint8_t high = next == i + 1 ? secondHigh : 0xBF;
            if (next >= bytes.size() || bytes[next] < low || bytes[next] > high) {
                valid = false;
                break;
            }
        }
        if (valid) {
            text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
        } else {
            appendReplacement(text);
        }
        i = next;
    }
    return text;
}

bool fits(std::span<const std::uint8_t> data, std::int64_t offset, std::uint64_t length) {
    return offset >= 0 && static_cast<std::uint64_t>(offset) <= data.size() &&
           length <= data.size() - static_cast<std::uint64_t>(offset);
}

// Little-endian unsigned integer of `bytes` bytes at `offset`, which the
// caller has checked to be inside `data`.
std::uint64_t littleEndian(std::span<const std::uint8_t> data, std::uint64_t offset,
                           unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(data[offset + i]) << (8 * i);
    }
    return value;
}

WAVFormat formatAt(std::span<const std::uint8_t> data, std::uint64_t body) {
    WAVFormat format;
    format.audioFormat = static_cast<std::uint16_t>(littleEndian(data, body, 2));
    format.channels = static_cast<std::uint16_t>(littleEndian(data, body + 2, 2));
    format.sampleRate = static_cast<std::uint32_t>(littleEndian(data, body + 4, 4));
    format.byteRate = static_cast<std::uint32_t>(littleEndian(data, body + 8, 4));
    format.blockAlign = static_cast<std::uint16_t>(littleEndian(data, body + 12, 2));
    format.bitsPerSample = static_cast<std::uint16_t>(littleEndian(data, body + 14, 2));
    return format;
}

// The extension of an extensible "fmt " body of `size` bytes at `body`
// (wholly inside `data`), or absent when the chunk is not extensible or too
// short to say what its samples are.
std::optional<WAVFormatExtension> extensionAt(std::span<const std::uint8_t> data, std::uint64_t body,
                                              std::uint64_t size) {
    if (littleEndian(data, body, 2) != extensibleFormatTag || size < extensibleBodyBytes ||
        littleEndian(data, body + 16, 2) < extensionBytes) {
        return std::nullopt;
    }
    WAVFormatExtension extension;
    extension.validBitsPerSample = static_cast<std::uint16_t>(littleEndian(data, body + 18, 2));
    extension.channelMask = static_cast<std::uint32_t>(littleEndian(data, body + 20, 4));
    for (std::size_t i = 0; i < extension.subFormat.size(); ++i) {
        extension.subFormat[i] = data[body + 24 + i];
    }
    return extension;
}

} // namespace

std::string readASCII(std::span<const std::uint8_t> data, std::int64_t offset) {
    if (!fits(data, offset, 4)) {
        return {};
    }
    return decodeUTF8(data.subspan(static_cast<std::size_t>(offset), 4));
}

std::uint32_t readUInt32LE(std::span<const std::uint8_t> data, std::int64_t offset) {
    if (!fits(data, offset, 4)) {
        return 0;
    }
    return static_cast<std::uint32_t>(littleEndian(data, static_cast<std::uint64_t>(offset), 4));
}

WAVParseResult parse(std::span<const std::uint8_t> data,
                     std::optional<std::uint64_t> totalByteCount) {
    // All positions are 64-bit unsigned: X + 8 + S cannot wrap for any
    // window that fits in memory and any 32-bit chunk size.
    const std::uint64_t window = data.size();
    const std::uint64_t total = totalByteCount.value_or(window);

    if (window < riffHeaderBytes) {
        throw WAVParseError::tooShort();
    }
    if (readASCII(data, 0) != "RIFF") {
        throw WAVParseError::notRIFF();
    }
    if (readASCII(data, 8) != "WAVE") {
        throw WAVParseError::notWAVE();
    }

    WAVParseResult result;
    result.formType = "WAVE";
    std::uint64_t position = riffHeaderBytes;
    for (;;) {
        if (position + chunkHeaderBytes > window) {
            // No whole chunk header left in the window. At the very end of
            // the file this is a clean finish; a few stray bytes are not.
            if (total > window) {
                result.walkIncomplete = true;
                result.nextChunkOffset = position;
            } else if (position < window) {
                result.truncated = true;
            }
            break;
        }
        const auto at = static_cast<std::int64_t>(position);
        const std::string identifier = readASCII(data, at);
        const std::uint64_t size = readUInt32LE(data, at + 4);
        const std::uint64_t body = position + chunkHeaderBytes;
        const std::uint64_t end = body + size;
        if (end > total) {
            result.truncated = true;
            break;
        }
        const bool bodyInWindow = end <= window;

        if (identifier == "fmt ") {
            ++result.formatChunkCount;
            if (bodyInWindow) {
                result.format = size < formatBodyBytes
                                    ? std::nullopt
                                    : std::optional<WAVFormat>(formatAt(data, body));
                result.formatExtension =
                    result.format ? extensionAt(data, body, size) : std::nullopt;
            }
        } else if (identifier == "data") {
            // Only the position and size matter; the audio itself may lie
            // wholly beyond the window.
            ++result.dataChunkCount;
            result.dataOffset = body;
            result.dataSize = size;
            // A later "data" chunk replaces an earlier one whole: a sample
            // count left from the first would describe bytes never read.
            result.dataIsAligned = false;
            result.sampleCount = std::nullopt;
            if (result.format && result.format->blockAlign != 0) {
                const std::uint64_t blockAlign = result.format->blockAlign;
                result.dataIsAligned = size % blockAlign == 0;
                result.sampleCount = result.dataIsAligned
                                         ? std::optional<std::uint64_t>(size / blockAlign)
                                         : std::nullopt;
            }
        } else if (identifier == "bext") {
            if (bodyInWindow) {
                result.bext = size < bextBodyBytes
                                  ? std::nullopt
                                  : std::optional<BWFExtension>(BWFExtension{
                                        littleEndian(data, body + timeReferenceOffset, 8)});
            }
        } else {
            result.otherChunkIDs.push_back(identifier);
        }

        position = end + size % 2; // odd bodies are followed by a pad byte
        if (position > window) {
            if (window < total) {
                result.walkIncomplete = true;
                result.nextChunkOffset = position;
            } else {
                result.truncated = true; // the file ends before the pad byte
            }
            break;
        }
    }
    return result;
}

} // namespace lumetra::WAVChunkReader
