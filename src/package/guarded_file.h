#pragma once

#include "package/file_handle.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace lumetra {

// Block size for streaming checksums: memory stays flat whatever the file size.
inline constexpr std::size_t checksumReadChunk = 1'048'576;

// Opens a regular file for reading: never through a symbolic link as the last
// component and never blocking on a pipe or device. Throws ShowError
// "Could not read …" when opening fails and "… must be a regular file" when
// the opened file is anything else.
[[nodiscard]] FileHandle openRegular(const std::filesystem::path& path);

// The whole content of a regular file that holds at most maxBytes bytes;
// reads at most one byte beyond the limit. A larger file throws ShowError.
[[nodiscard]] std::vector<std::uint8_t> boundedFile(const std::filesystem::path& path,
                                                    std::int64_t maxBytes);

// The SHA-256 of the file's bytes as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string fingerprint(const std::filesystem::path& path);
// The SHA-256 of everything in the open file from offset 0 to its end. The
// handle's file offset is left untouched (positional reads).
[[nodiscard]] std::string fingerprint(const FileHandle& handle);

// The SHA-256 of bytes already in memory, in the same form.
[[nodiscard]] std::string fingerprintOf(std::span<const std::uint8_t> bytes);

// The same, reading through a caller-owned buffer so a worker can checksum
// many files without allocating per file. Blocks are min(scratch size, 1 MiB);
// an empty scratch buffer falls back to a buffer of the call's own.
[[nodiscard]] std::string fingerprint(const std::filesystem::path& path,
                                      std::span<std::uint8_t> scratch);
[[nodiscard]] std::string fingerprint(const FileHandle& handle, std::span<std::uint8_t> scratch);

// Sees every byte a checksum reads, in file order, in pieces with the file
// offset each begins at (the first piece is the whole first block): a check
// of the bytes that needs no read of its own.
using ChecksumBlockVisitor = std::function<void(std::int64_t offset, std::span<const std::uint8_t> bytes)>;
[[nodiscard]] std::string fingerprint(const FileHandle& handle, std::span<std::uint8_t> scratch,
                                      const ChecksumBlockVisitor& visit);

} // namespace lumetra
