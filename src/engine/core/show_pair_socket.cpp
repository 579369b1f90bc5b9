// Receive stamps for the pair socket. The kernel stamps datagrams with the
// wall clock (SO_TIMESTAMPNS); the stamp is carried over to the host clock
// by its age at the moment it is read, which a receiver that reads at once
// keeps to microseconds.
#include "engine/core/show_engine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

namespace {

int64_t nanoseconds(const timespec& time) {
    return int64_t(time.tv_sec) * 1000000000 + int64_t(time.tv_nsec);
}

// The two clocks read together, once per receive.
struct ClockPair {
    int64_t wall = 0;
    int64_t monotonic = 0;

    static ClockPair now() {
        timespec wall{};
        timespec monotonic{};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        return {nanoseconds(wall), nanoseconds(monotonic)};
    }

    // The host time of a wall-clock stamp, never later than now; 0 stays none.
    [[nodiscard]] uint64_t hostTimeOf(const timespec& stamp) const {
        int64_t age = wall - nanoseconds(stamp);
        if (age < 0) {
            age = 0;  // the wall clock stepped back since the datagram came in
        }
        if (age >= monotonic) {
            return 1;
        }
        return uint64_t(monotonic - age);
    }
};

using Control = std::array<unsigned char, CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t))>;

// Reads the stamp and the drop count out of one message's control data.
void readControl(msghdr& message, const ClockPair& clocks, uint64_t* stamp, uint32_t* kernelDrops) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
            header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec received{};
            std::memcpy(&received, CMSG_DATA(header), sizeof received);
            *stamp = clocks.hostTimeOf(received);
        } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL &&
                   header->cmsg_len >= CMSG_LEN(sizeof(uint32_t)) && kernelDrops != nullptr) {
            std::memcpy(kernelDrops, CMSG_DATA(header), sizeof *kernelDrops);
        }
    }
}

// Datagrams one batched receive takes at most.
constexpr uint32_t batchLimit = 256;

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
    alignas(cmsghdr) Control control;
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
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
    readControl(message, ClockPair::now(), stamp, kernelDrops);
    return int64_t(length);
}

extern "C" int32_t show_recv_stamped_batch(int32_t fd, ShowPairDatagram* datagrams, uint32_t count,
                                           uint32_t* kernelDrops) {
    count = std::min(count, batchLimit);
    std::array<mmsghdr, batchLimit> messages{};
    std::array<iovec, batchLimit> vectors{};
    alignas(cmsghdr) std::array<Control, batchLimit> controls;
    for (uint32_t i = 0; i < count; ++i) {
        vectors[i] = iovec{datagrams[i].bytes, datagrams[i].capacity};
        msghdr& message = messages[i].msg_hdr;
        message.msg_name = datagrams[i].from;
        message.msg_namelen = datagrams[i].from != nullptr ? sizeof(sockaddr_in) : 0;
        message.msg_iov = &vectors[i];
        message.msg_iovlen = 1;
        message.msg_control = controls[i].data();
        message.msg_controllen = controls[i].size();
    }
    int received;
    do {
        received = recvmmsg(fd, messages.data(), count, MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    const ClockPair clocks = ClockPair::now();
    for (int i = 0; i < received; ++i) {
        ShowPairDatagram& datagram = datagrams[i];
        datagram.stamp = 0;
        datagram.length = std::min(messages[size_t(i)].msg_len, datagram.capacity);
        datagram.truncated = (messages[size_t(i)].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        readControl(messages[size_t(i)].msg_hdr, clocks, &datagram.stamp, kernelDrops);
    }
    return received;
}
