#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The first 16 body bytes of a "fmt " chunk, as stored.
struct WAVFormat {
    std::uint16_t audioFormat = 0; // 1 integer PCM, 3 IEEE float, others kept as stored
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;  // Hz
    std::uint32_t byteRate = 0;    // as stored; never checked
    std::uint16_t blockAlign = 0;  // bytes per sample frame
    std::uint16_t bitsPerSample = 0;

    friend bool operator==(const WAVFormat&, const WAVFormat&) = default;
};

// The extension of a WAVE_FORMAT_EXTENSIBLE "fmt " chunk (format tag
// 0xFFFE, body of at least 40 bytes): what the samples really are.
struct WAVFormatExtension {
    std::uint16_t validBitsPerSample = 0;  // bits that carry the signal
    std::uint32_t channelMask = 0;         // speaker positions; never checked
    std::array<std::uint8_t, 16> subFormat{}; // GUID as stored; its first two bytes are the plain format tag

    friend bool operator==(const WAVFormatExtension&, const WAVFormatExtension&) = default;
};

// The Broadcast Wave time reference of a "bext" chunk, in sample frames.
struct BWFExtension {
    std::uint64_t timeReference = 0;

    friend bool operator==(const BWFExtension&, const BWFExtension&) = default;
};

// What a WAV header says. Later chunks of a kind replace earlier ones.
struct WAVParseResult {
    std::optional<WAVFormat> format;          // the last usable "fmt " chunk
    std::optional<WAVFormatExtension> formatExtension; // of that same chunk, when it is extensible
    std::uint64_t dataSize = 0;               // body size of the last "data" chunk
    std::optional<std::uint64_t> sampleCount; // dataSize / blockAlign when it divides exactly
    bool dataIsAligned = false;               // dataSize is a whole number of blocks
    std::optional<BWFExtension> bext;         // the last usable "bext" chunk
    std::vector<std::string> otherChunkIDs;   // every other chunk, in file order
    bool truncated = false;                   // the file ends inside a chunk
    bool walkIncomplete = false;              // the window ended before the file did
    std::string formType;                     // "WAVE" in every returned result
    std::optional<std::uint64_t> dataOffset;  // file offset of the last "data" body
    // How many "fmt " and "data" chunks the walk met. A stem needs exactly
    // one of each: a second one says something else about the same bytes.
    std::uint32_t formatChunkCount = 0;
    std::uint32_t dataChunkCount = 0;
    // Where the next chunk header lies when the window ended first
    // (walkIncomplete), so a reader of the file can go on counting chunks.
    std::optional<std::uint64_t> nextChunkOffset;

    friend bool operator==(const WAVParseResult&, const WAVParseResult&) = default;
};

} // namespace lumetra
