#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumetra::showwriter {

// Appends little-endian integers and raw text to a byte buffer (RIFF order).
void appendUInt16LE(std::vector<uint8_t>& bytes, uint16_t value);
void appendUInt32LE(std::vector<uint8_t>& bytes, uint32_t value);
void appendUInt64LE(std::vector<uint8_t>& bytes, uint64_t value);
// Big-endian, for the Standard MIDI File.
void appendUInt16BE(std::vector<uint8_t>& bytes, uint16_t value);
void appendUInt32BE(std::vector<uint8_t>& bytes, uint32_t value);
void appendText(std::vector<uint8_t>& bytes, std::string_view text);
// Appends `text` and zero bytes up to `width` bytes in all (text longer than width is cut).
void appendFixedText(std::vector<uint8_t>& bytes, std::string_view text, size_t width);

} // namespace lumetra::showwriter
