#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::showwriter {

// Size of a Broadcast Wave "bext" body (version 1 layout, no coding history)
// and the body offset of its 64-bit TimeReference.
inline constexpr size_t bextBodyBytes = 602;
inline constexpr size_t bextTimeReferenceOffset = 338;

// Appends one chunk: identifier, 32-bit body size, body, and a zero pad byte
// when the body size is odd.
void appendChunk(std::vector<uint8_t>& bytes, std::string_view id, const std::vector<uint8_t>& body);

// A version 1 "bext" body carrying `timeReference` (sample frames).
[[nodiscard]] std::vector<uint8_t> bextBody(uint64_t timeReference);

// The body of a small filler chunk with identifier `id`: a valid INFO list
// for "LIST", an odd-sized body (so a pad byte follows) for anything else.
[[nodiscard]] std::vector<uint8_t> fillerChunkBody(std::string_view id);

} // namespace lumetra::showwriter
