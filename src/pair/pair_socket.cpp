#include "pair/pair_socket.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "engine/show_engine.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra {

namespace {

// Closes the socket unless the constructor got through.
struct PendingSocket {
    int fd;
    ~PendingSocket() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

PairSocket::PairSocket(const sockaddr_in& address, bool bind) {
    PendingSocket pending{::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
    require(pending.fd >= 0, [] { return uiText("無法開啟Pair socket。", "Could not open the pair socket."); });
    const int flags = ::fcntl(pending.fd, F_GETFL);
    require(flags >= 0 && ::fcntl(pending.fd, F_SETFL, flags | O_NONBLOCK) == 0, [] {
        return uiText("無法設定Pair非阻塞模式。", "Could not make the pair socket non-blocking.");
    });
    if (bind) {
        require(::bind(pending.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, [] {
            return uiText("Pair無法綁定指定的私有位址或埠。", "Could not bind the pair address or port.");
        });
        // Without stamps the standby still works, on its own arrival times.
        (void)show_socket_stamp(pending.fd);
    }
    fd_ = pending.fd;
    pending.fd = -1;
}

PairSocket::~PairSocket() {
    ::close(fd_);
}

int PairSocket::sendTo(const void* bytes, size_t count, const sockaddr_in& to) const {
    errno = 0;
    const ssize_t sent =
        ::sendto(fd_, bytes, count, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == ssize_t(count)) {
        return 0;
    }
    return sent < 0 && errno != 0 ? errno : EMSGSIZE;
}

int64_t PairSocket::receive(void* buffer, size_t capacity, sockaddr_in& from, uint64_t& stamp) const {
    return show_recv_stamped(fd_, buffer, int64_t(capacity), &from, &stamp);
}

} // namespace lumetra
