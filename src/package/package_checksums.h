#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace lumetra {

// Verifies every media file of a package against its listed checksum and
// returns key → file. Files are hashed on all cores at once, but the outcome
// is that of a walk in ascending key order: the error thrown is the one the
// smallest failing key gives. Memory stays one read block per worker.
[[nodiscard]] std::map<std::string, std::filesystem::path>
verifyMediaChecksums(const std::map<std::string, std::string>& media, const std::filesystem::path& root,
                     unsigned workers = 0);

} // namespace lumetra
