#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace lumetra::showwriter {

// Replaces the file at `path` with `bytes`, creating its parent folders.
void writeFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

} // namespace lumetra::showwriter
