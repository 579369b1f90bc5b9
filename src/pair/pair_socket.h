#pragma once

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

namespace lumetra {

// The non-blocking IPv4 UDP socket of a pair link. The standby's is bound to
// the pair address, stamps what it receives, counts what the kernel dropped
// and has a large receive buffer, so that a flood of junk between two passes
// does not push out the primary's heartbeats; the primary's sends from an
// ephemeral port. Closed when released.
class PairSocket {
public:
    // Opens the socket (and binds it when `bind` holds); throws ShowError.
    PairSocket(const sockaddr_in& address, bool bind);
    ~PairSocket();
    PairSocket(const PairSocket&) = delete;
    PairSocket& operator=(const PairSocket&) = delete;

    [[nodiscard]] int32_t fd() const { return fd_; }

    // Sends one datagram; 0 when all of it went out, else the system error
    // number (a short send counts as a failure, with EMSGSIZE when the
    // system named none).
    [[nodiscard]] int sendTo(const void* bytes, size_t count, const sockaddr_in& to) const;

    // One waiting datagram into `buffer`: its length, or -1 when none is
    // waiting. `stamp` is the kernel's host-time stamp, 0 when none;
    // `kernelDrops` the socket's running count of datagrams the kernel
    // dropped for want of room (unchanged when the kernel does not say).
    [[nodiscard]] int64_t receive(void* buffer, size_t capacity, sockaddr_in& from, uint64_t& stamp,
                                  uint32_t& kernelDrops) const;

private:
    int32_t fd_ = -1;
};

} // namespace lumetra
