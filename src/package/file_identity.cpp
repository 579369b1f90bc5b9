/*
 * Condenses one fstat of an open descriptor into a FileIdentity, with each timestamp as a single
 * nanosecond count, so 2 s and 5 ns become 2,000,000,005.
 */
#include "package/file_identity.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace lumetra {

namespace {

std::int64_t nanosecondsOf(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + std::int64_t(time.tv_nsec);
}

} // namespace

FileIdentity identityOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw std::system_error(errno, std::generic_category(), "fstat");
    }
    FileIdentity identity;
    identity.device = std::uint64_t(status.st_dev);
    identity.inode = std::uint64_t(status.st_ino);
    identity.size = std::int64_t(status.st_size);
    identity.modifiedNanoseconds = nanosecondsOf(status.st_mtim);
    identity.changedNanoseconds = nanosecondsOf(status.st_ctim);
    // The count drops to zero once the last name is removed, although the descriptor still reads
    // the content.
    identity.linked = status.st_nlink > 0;
    return identity;
}

} // namespace lumetra
