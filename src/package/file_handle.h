#pragma once

#include <filesystem>

namespace lumetra {

// Owns one open file descriptor and closes it when released. Move-only, so a
// descriptor is closed exactly once; errors from closing are ignored because
// the file was only read.
class FileHandle {
public:
    FileHandle(int fd, std::filesystem::path path) noexcept;
    ~FileHandle();

    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The descriptor, or -1 once the handle was moved from.
    [[nodiscard]] int fd() const noexcept { return fd_; }
    // The path the file was opened by, for messages.
    [[nodiscard]] std::filesystem::path path() const { return path_; }

private:
    void close() noexcept;

    int fd_;
    std::filesystem::path path_;
};

} // namespace lumetra
