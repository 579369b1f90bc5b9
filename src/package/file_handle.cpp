#include "package/file_handle.h"

#include <unistd.h>

#include <utility>

namespace lumetra {

FileHandle::FileHandle(int fd, std::filesystem::path path) noexcept
    : fd_(fd), path_(std::move(path)) {}

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

void FileHandle::close() noexcept {
    if (fd_ >= 0) {
        // Closing a read-only descriptor cannot lose data, and retrying after
        // EINTR could close a descriptor another thread has just received.
        (void)::close(fd_);
        fd_ = -1;
    }
}

} // namespace lumetra
