#pragma once

#include "package/file_handle.h"
#include "package/file_identity.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumetra {

// A media file as its checksum was verified: its path, and the identity of
// the very file that was hashed, so a later open can tell whether it still
// holds what was hashed.
struct VerifiedFile {
    std::filesystem::path url;
    FileIdentity identity;
    // The largest sample magnitude of a 32-bit float stem (1.0 is full
    // scale), seen while it was hashed; absent for every other file.
    std::optional<float> peak;
};

// Verifies every media file of a package against its listed checksum and
// returns key → file. Each file is opened once, beneath `folder` (the
// package folder `root`, already open) and through
// no symbolic link, and hashed from that descriptor; a file whose identity
// changes while it is hashed fails its checksum, and a float stem holding
// a NaN or an infinity is refused, seen in the same pass. Files are hashed on all cores at once, but the outcome
// is that of a walk in ascending key order: the error thrown is the one the
// smallest failing key gives. Memory stays one read block per worker.
[[nodiscard]] std::map<std::string, VerifiedFile>
verifyMediaChecksums(const std::map<std::string, std::string>& media, const std::filesystem::path& root,
                     const FileHandle& folder, unsigned workers = 0);

} // namespace lumetra
