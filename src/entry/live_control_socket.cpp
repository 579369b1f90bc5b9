#include "entry/live_control_socket.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumetra {

namespace {

constexpr const char* folderName = "lumetra";
constexpr int backlog = 8;

std::string socketName(pid_t pid) { return "live-" + std::to_string(pid) + ".sock"; }

[[noreturn]] void cannotReattach(const std::string& zhReason, const std::string& enReason) {
    throw ShowError(uiText(zhReason + "：重新開啟的操作視窗無法接回這場演出。",
                           enReason + ": an operator window started again cannot re-attach to this show."));
}

[[noreturn]] void folderUnusable(const std::filesystem::path& folder, const std::string& zh, const std::string& en) {
    cannotReattach("現場控制資料夾「" + folder.string() + "」" + zh,
                   "The live-control folder \"" + folder.string() + "\" " + en);
}

[[noreturn]] void systemFailure(const std::filesystem::path& folder, int error) {
    const std::string reason = std::generic_category().message(error);
    folderUnusable(folder, "無法使用（" + reason + "）", "cannot be used (" + reason + ")");
}

// The pid a socket name of a player carries, or none for any other name.
std::optional<pid_t> playerOf(std::string_view name) {
    constexpr std::string_view prefix = "live-";
    constexpr std::string_view suffix = ".sock";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

// A socket file of this user that is not a symbolic link.
bool ownSocket(int folder, const char* name, struct stat* found = nullptr) {
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (found) {
        *found = status;
    }
    return S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid();
}

// Removes the sockets of players that no longer run (a player that was
// killed could not remove its own). A pid that runs again under another
// program keeps its file: it is never ours to judge.
void removeStaleSockets(int folder) {
    const int listing = ::dup(folder);
    if (listing < 0) {
        return;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
        const std::optional<pid_t> pid = playerOf(entry->d_name);
        if (!pid || *pid == ::getpid()) {
            continue;
        }
        if (::kill(*pid, 0) != 0 && errno == ESRCH && ownSocket(folder, entry->d_name)) {
            (void)::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// Opens the private folder, creating it when absent. A symbolic link, a
// file, another user's folder or one that others may enter is refused.
int openPrivateFolder(const std::filesystem::path& runtime) {
    const std::filesystem::path folder = runtime / folderName;
    const int parent = ::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        const std::string reason = std::generic_category().message(errno);
        cannotReattach("無法開啟XDG_RUNTIME_DIR「" + runtime.string() + "」（" + reason + "）",
                       "XDG_RUNTIME_DIR \"" + runtime.string() + "\" cannot be opened (" + reason + ")");
    }
    const bool created = ::mkdirat(parent, folderName, 0700) == 0;
    const int createError = errno;
    const int opened = ::openat(parent, folderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(parent);
    if (!created && createError != EEXIST) {
        if (opened >= 0) {
            ::close(opened);
        }
        systemFailure(folder, createError);
    }
    if (opened < 0) {
        if (openError == ELOOP || openError == ENOTDIR) {
            folderUnusable(folder, "不是資料夾（或是符號連結）", "is not a folder (or is a symbolic link)");
        }
        systemFailure(folder, openError);
    }
    struct stat status {};
    if (created) {
        (void)::fchmod(opened, 0700);  // whatever the umask took away or left
    }
    if (::fstat(opened, &status) != 0) {
        const int error = errno;
        ::close(opened);
        systemFailure(folder, error);
    }
    if (status.st_uid != ::geteuid()) {
        ::close(opened);
        folderUnusable(folder, "不屬於本使用者", "does not belong to this user");
    }
    if ((status.st_mode & 077) != 0) {
        ::close(opened);
        folderUnusable(folder, "開放給其他使用者", "is open to other users");
    }
    return opened;
}

bool fill(sockaddr_un& address, const std::string& path) {
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::filesystem::path LiveControlSocket::pathFor(const std::filesystem::path& runtimeFolder, pid_t pid) {
    return runtimeFolder / folderName / socketName(pid);
}

LiveControlSocket::LiveControlSocket(const char* runtimeFolder) : name_(socketName(::getpid())) {
    if (runtimeFolder == nullptr || *runtimeFolder == '\0' || runtimeFolder[0] != '/') {
        cannotReattach("未設定XDG_RUNTIME_DIR（或不是絕對路徑）",
                       "XDG_RUNTIME_DIR is not set (or not an absolute path)");
    }
    path_ = pathFor(runtimeFolder, ::getpid());
    folder_ = openPrivateFolder(runtimeFolder);
    try {
        removeStaleSockets(folder_);
        // A file of this pid is a dead player's: this process holds the pid.
        if (ownSocket(folder_, name_.c_str())) {
            (void)::unlinkat(folder_, name_.c_str(), 0);
        }
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listening_ < 0) {
            systemFailure(path_.parent_path(), errno);
        }
        // Bound through the descriptor of the folder checked above, so that
        // a path changed meanwhile cannot redirect it; bind never follows a
        // symbolic link nor replaces what is there. Without /proc, the path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (void)fill(address, "/proc/self/fd/" + std::to_string(folder_) + "/" + name_);
        int bound = ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (bound != 0 && errno == ENOENT) {
            if (!fill(address, path_.string())) {
                folderUnusable(path_.parent_path(), "的路徑太長", "has too long a path");
            }
            bound = ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        if (bound != 0) {
            systemFailure(path_.parent_path(), errno);
        }
        struct stat status {};
        if (::fchmodat(folder_, name_.c_str(), 0600, 0) != 0 || !ownSocket(folder_, name_.c_str(), &status) ||
            ::listen(listening_, backlog) != 0) {
            const int error = errno;
            (void)::unlinkat(folder_, name_.c_str(), 0);
            systemFailure(path_.parent_path(), error != 0 ? error : EPERM);
        }
        inode_ = status.st_ino;
    } catch (...) {
        if (listening_ >= 0) {
            ::close(listening_);
        }
        ::close(folder_);
        throw;
    }
}

LiveControlSocket::~LiveControlSocket() {
    struct stat status {};
    if (ownSocket(folder_, name_.c_str(), &status) && status.st_ino == inode_) {
        (void)::unlinkat(folder_, name_.c_str(), 0);
    }
    ::close(listening_);
    ::close(folder_);
}

std::optional<LiveControlSocket::Arrival> LiveControlSocket::accept() {
    for (;;) {
        const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return std::nullopt;  // none waiting (or out of descriptors: tried again next time)
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
            ::close(connection);
            continue;  // a peer the kernel cannot name is no one's controller
        }
        if (peer.uid != ::geteuid()) {
            ::close(connection);
            return Arrival{-1, peer.uid};
        }
        return Arrival{connection, peer.uid};
    }
}

} // namespace lumetra
