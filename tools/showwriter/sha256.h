#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace lumetra::showwriter {

// SHA-256 as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::span<const uint8_t> bytes);
[[nodiscard]] std::string sha256OfFile(const std::filesystem::path& path);

} // namespace lumetra::showwriter
