#pragma once

#include <filesystem>
#include <string>

namespace lumetra::Cuewright {

// The file `path` names inside `root`. `path` must be relative, made of plain
// names separated by single slashes (no empty, "." or ".." piece), and must
// not pass through or end in a symbolic link below `root`; otherwise throws
// ShowError. `root` is a folder whose own path is already free of symbolic
// links. The file need not exist: a missing file fails later when opened.
[[nodiscard]] std::filesystem::path child(const std::string& path,
                                          const std::filesystem::path& root);

} // namespace lumetra::Cuewright
