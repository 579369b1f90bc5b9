// Receive stamps for the pair socket. The kernel stamps datagrams with the
// wall clock (SO_TIMESTAMPNS); the stamp is carried over to the host clock
// by its age at the moment it is read.
#include "engine/core/show_engine.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

namespace {

int64_t nanoseconds(const timespec& time) {
    return int64_t(time.tv_sec) * 1000000000 + int64_t(time.tv_nsec);
}

// The host time of a wall-clock stamp, never later than now; 0 stays none.
uint64_t hostTimeOfStamp(const timespec& stamp) {
    timespec wall{};
    timespec monotonic{};
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    const int64_t now = nanoseconds(monotonic);
    int64_t age = nanoseconds(wall) - nanoseconds(stamp);
    if (age < 0) {
        age = 0;  // the wall clock stepped back since the datagram came in
    }
    if (age >= now) {
        return 1;
    }
    return uint64_t(now - age);
}

} // namespace

extern "C" bool show_socket_stamp(int32_t fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

extern "C" int64_t show_recv_stamped(int32_t fd, void* buffer, int64_t capacity, struct sockaddr_in* from,
                                     uint64_t* stamp) {
    return show_recv_stamped_counted(fd, buffer, capacity, from, stamp, nullptr);
}

extern "C" int64_t show_recv_stamped_counted(int32_t fd, void* buffer, int64_t capacity, struct sockaddr_in* from,
                                             uint64_t* stamp, uint32_t* kernelDrops) {
    *stamp = 0;
    if (capacity < 0) {
        return -1;
    }
    sockaddr_in source{};
    iovec vector{buffer, size_t(capacity)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t length;
    do {
        length = recvmsg(fd, &message, MSG_DONTWAIT);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        return -1;
    }
    if (from != nullptr) {
        *from = source;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
            header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec received{};
            std::memcpy(&received, CMSG_DATA(header), sizeof received);
            *stamp = hostTimeOfStamp(received);
        } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL &&
                   header->cmsg_len >= CMSG_LEN(sizeof(uint32_t)) && kernelDrops != nullptr) {
            std::memcpy(kernelDrops, CMSG_DATA(header), sizeof *kernelDrops);
        }
    }
    return int64_t(length);
}
