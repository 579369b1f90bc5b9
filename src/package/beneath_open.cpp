#include "package/beneath_open.h"

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace lumetra {

namespace {

constexpr int fileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string nameOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: the kernel refuses a
// link at any level and any way out of the folder. -1 with errno; ENOSYS on
// kernels before 5.6.
int openat2Beneath(int folder, const std::string& relative) {
    open_how how{};
    how.flags = std::uint64_t(fileFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR) {
            return int(fd);
        }
    }
}

// The same by hand: one folder at a time, each refusing to be a link. The
// names are plain (no "." or ".."), so the walk cannot leave the folder.
int walkBeneath(int folder, const std::string& relative) {
    int current = folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string piece =
            relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const int next = ::openat(current, piece.c_str(), slash == std::string::npos ? fileFlags : folderFlags);
        const int saved = errno;
        if (current != folder) {
            ::close(current);
        }
        errno = saved;
        if (next < 0 || slash == std::string::npos) {
            return next;
        }
        current = next;
        start = slash + 1;
    }
}

// A regular file's handle for a freshly opened descriptor, or absent.
std::optional<FileHandle> regularHandle(int fd, const FileHandle& folder, const std::string& relative) {
    if (fd < 0) {
        return std::nullopt;
    }
    FileHandle handle(fd, folder.path() / relative);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    return handle;
}

} // namespace

FileHandle openPackageFolder(const std::filesystem::path& root) {
    const int fd = ::open(root.c_str(), folderFlags);
    require(fd >= 0, [&] {
        const std::string name = root.filename().string();
        return uiText("無法讀取「" + name + "」。", "Could not read \"" + name + "\".");
    });
    return FileHandle(fd, root);
}

std::optional<FileHandle> tryOpenBeneath(const FileHandle& folder, const std::string& relative) {
    int fd = openat2Beneath(folder.fd(), relative);
    // ENOSYS: a kernel before 5.6; EPERM: a sandbox filter that does not
    // know the call (opening a file read-only is never refused that way).
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        fd = walkBeneath(folder.fd(), relative);
    }
    return regularHandle(fd, folder, relative);
}

std::optional<FileHandle> tryOpenBeneathByWalk(const FileHandle& folder, const std::string& relative) {
    return regularHandle(walkBeneath(folder.fd(), relative), folder, relative);
}

FileHandle openBeneath(const FileHandle& folder, const std::string& relative) {
    std::optional<FileHandle> handle = tryOpenBeneath(folder, relative);
    if (!handle) {
        const std::string name = nameOf(relative);
        // A missing file is named by its path in the package ("02/bass.wav"),
        // since every song folder holds a stem of the same name.
        require(errno == EINVAL, [&] {
            return uiText("無法讀取「" + relative + "」。", "Could not read \"" + relative + "\".");
        });
        throw ShowError(uiText("來源「" + name + "」須為一般檔案。",
                               "The source \"" + name + "\" must be a regular file."));
    }
    return std::move(*handle);
}

} // namespace lumetra
