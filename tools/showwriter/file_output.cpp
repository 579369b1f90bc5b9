/*
 * Writes a block of bytes to disk, replacing what was there, and reports a failed open, write or
 * flush as an error built from errno.
 */
#include "tools/showwriter/file_output.h"

#include "base/show_error.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace lumetra::showwriter {

void writeFileBytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        throw fileSystemError(errno, "寫入", "write", path.string());
    }
    // Flushing here exposes errors still held in the buffer; the result of the later fclose is
    // discarded.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0) {
        throw fileSystemError(errno, "寫入", "write", path.string());
    }
}

} // namespace lumetra::showwriter
