#include "pair/pair_socket.h"

#include "base/require.h"
#include "base/ui_text.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra {

namespace {

// Forced where the process may (CAP_NET_ADMIN); elsewhere the system's
// net.core.rmem_max caps the plain request.
int enlargeReceiveBuffer(int fd) {
    const int asked = PairSocket::receiveBufferAsked;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) {
        return 0;
    }
    return granted / 2;
}

// Closes the socket unless the constructor got through.
struct PendingSocket {
    int fd;
    ~PendingSocket() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

PairSocket::PairSocket(const sockaddr_in& address) {
    PendingSocket pending{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
    require(pending.fd >= 0, [] { return uiText("無法開啟Pair socket。", "Could not open the pair socket."); });
    const int flags = ::fcntl(pending.fd, F_GETFL);
    require(flags >= 0 && ::fcntl(pending.fd, F_SETFL, flags | O_NONBLOCK) == 0, [] {
        return uiText("無法設定Pair非阻塞模式。", "Could not make the pair socket non-blocking.");
    });
    require(::bind(pending.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0, [] {
        return uiText("Pair無法綁定指定的私有位址或埠。", "Could not bind the pair address or port.");
    });
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(pending.fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
        port_ = bound.sin_port;
    }
    // Without stamps the link still works, on its own arrival times.
    (void)show_socket_stamp(pending.fd);
    // Without these it still works, only less well under a flood.
    receiveBufferGranted_ = enlargeReceiveBuffer(pending.fd);
    const int on = 1;
    (void)::setsockopt(pending.fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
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

int32_t PairSocket::receive(ShowPairDatagram* datagrams, uint32_t count, uint32_t& kernelDrops) const {
    return show_recv_stamped_batch(fd_, datagrams, count, &kernelDrops);
}

} // namespace lumetra
