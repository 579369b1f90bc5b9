#pragma once

#include "package/file_handle.h"

#include <filesystem>
#include <optional>
#include <string>

namespace lumetra {

// Opens the package folder itself, for opening its files beneath it. The
// folder's path must already be free of symbolic links. Throws ShowError
// "Could not read …".
[[nodiscard]] FileHandle openPackageFolder(const std::filesystem::path& root);

// Opens the regular file `relative` (plain names joined by "/", already
// checked by Cuewright::child) beneath the folder open as `folder`:
// read-only, never blocking, never through a symbolic link at any level and
// never outside the folder. The handle's path is `folder`'s path joined with
// `relative`, for messages. Returns absent with errno set when the file
// cannot be opened that way or is not a regular file.
[[nodiscard]] std::optional<FileHandle> tryOpenBeneath(const FileHandle& folder, const std::string& relative);

// The same by a walk one folder at a time (O_NOFOLLOW at every level), as
// done where the kernel or a sandbox refuses openat2; callable directly so both ways stay
// tested.
[[nodiscard]] std::optional<FileHandle> tryOpenBeneathByWalk(const FileHandle& folder, const std::string& relative);

// The same, throwing ShowError on failure: "Could not read …" naming the
// file by `relative`, or "… must be a regular file".
[[nodiscard]] FileHandle openBeneath(const FileHandle& folder, const std::string& relative);

} // namespace lumetra
