#include "pair/pair_socket.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "engine/core/show_engine.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra {

namespace {

// Room for several thousand small datagrams: a pass of a 50 000 datagram/s flood, stalls included.
// Forced where the process may (CAP_NET_ADMIN); elsewhere the system's
// net.core.rmem_max caps the plain request.
constexpr int receiveBufferBytes = 8 * 1024 * 1024;

void enlargeReceiveBuffer(int fd) {
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
}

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
        // Without these it still works, only less well under a flood.
        enlargeReceiveBuffer(pending.fd);
        const int on = 1;
        (void)::setsockopt(pending.fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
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

int64_t PairSocket::receive(void* buffer, size_t capacity, sockaddr_in& from, uint64_t& stamp,
                            uint32_t& kernelDrops) const {
    return show_recv_stamped_counted(fd_, buffer, int64_t(capacity), &from, &stamp, &kernelDrops);
}

} // namespace lumetra
