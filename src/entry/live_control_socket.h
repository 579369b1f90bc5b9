#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lumetra {

// The Unix socket on which a running player offers its live-control channel
// to an operator window started again: $XDG_RUNTIME_DIR/lumetra/live-<pid>.sock,
// mode 0600 in a folder of mode 0700 that belongs to the player's user.
// Only connections from that same user are handed on; the socket file goes
// with the object. Used from one thread.
class LiveControlSocket {
public:
    // Creates the folder when absent and binds and listens on this player's
    // socket, first removing the sockets of players that have ended. Throws
    // a ShowError saying why no window can re-attach: no runtime folder, a
    // folder that is not a private folder of this user, or a system error.
    explicit LiveControlSocket(const char* runtimeFolder);
    // Closes the socket and removes its file.
    ~LiveControlSocket();
    LiveControlSocket(const LiveControlSocket&) = delete;
    LiveControlSocket& operator=(const LiveControlSocket&) = delete;

    // One connection taken from the queue of waiting ones.
    struct Arrival {
        int descriptor = -1;  // non-blocking, close-on-exec; -1: refused and already closed
        uid_t uid = 0;        // the peer's user, as the kernel gives it
    };
    // The next waiting connection, without waiting; none when there is none.
    // A peer of another user than this process's effective user is closed at
    // once and comes back with descriptor -1.
    [[nodiscard]] std::optional<Arrival> accept();

    // The listening descriptor, to wait on for a connection.
    [[nodiscard]] int descriptor() const { return listening_; }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // The socket's path for the player of `pid`.
    [[nodiscard]] static std::filesystem::path pathFor(const std::filesystem::path& runtimeFolder, pid_t pid);

private:
    int folder_ = -1;     // the checked folder, so that nothing can move it under us
    int listening_ = -1;
    std::string name_;    // the socket's name inside the folder
    ino_t inode_ = 0;     // the socket file bound, removed only while it is still ours
    std::filesystem::path path_;
};

} // namespace lumetra
