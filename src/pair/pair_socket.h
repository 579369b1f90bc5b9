#pragma once

#include "engine/core/show_engine.h"

#include <cstddef>
#include <cstdint>

#include <netinet/in.h>

namespace lumetra {

// The non-blocking IPv4 UDP socket of a pair link, bound on both machines:
// the standby's to the pair address, the primary's to a port of its own on
// every local address, which its pulses name as the place to answer. Both
// stamp what they receive, count what the kernel dropped and ask for a
// large receive buffer. Closed when released.
class PairSocket {
public:
    // The receive buffer asked for: room for a few thousand datagrams, so
    // that a flood between two reads of the receiver finds room. Without
    // CAP_NET_ADMIN the system's net.core.rmem_max caps it.
    static constexpr int receiveBufferAsked = 8 * 1024 * 1024;

    // Opens the socket and binds it to `address` (port 0: one the system
    // picks); throws ShowError.
    explicit PairSocket(const sockaddr_in& address);
    ~PairSocket();
    PairSocket(const PairSocket&) = delete;
    PairSocket& operator=(const PairSocket&) = delete;

    [[nodiscard]] int32_t fd() const { return fd_; }
    // The port it is bound to, in network byte order.
    [[nodiscard]] uint16_t port() const { return port_; }
    // The receive buffer the kernel granted, in bytes of payload it holds
    // (the kernel reports twice that, for its own bookkeeping).
    [[nodiscard]] int receiveBufferGranted() const { return receiveBufferGranted_; }

    // Sends one datagram; 0 when all of it went out, else the system error
    // number (a short send counts as a failure, with EMSGSIZE when the
    // system named none).
    [[nodiscard]] int sendTo(const void* bytes, size_t count, const sockaddr_in& to) const;

    // Up to `count` waiting datagrams; how many, 0 when none waits, -1 on a
    // failure. `kernelDrops` is the socket's running count of datagrams the
    // kernel dropped for want of room (unchanged when the kernel does not
    // say).
    [[nodiscard]] int32_t receive(ShowPairDatagram* datagrams, uint32_t count, uint32_t& kernelDrops) const;

private:
    int32_t fd_ = -1;
    uint16_t port_ = 0;
    int receiveBufferGranted_ = 0;
};

} // namespace lumetra
