/* Loaded with LD_PRELOAD into a player under test: its socket receive
 * buffers are capped as a stock kernel caps an unprivileged process's.
 * SO_RCVBUFFORCE is refused (it needs CAP_NET_ADMIN) and SO_RCVBUF is
 * clamped to Debian's default net.core.rmem_max, 212992 bytes, which the
 * kernel then doubles: whatever this machine's own setting is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/socket.h>

enum { defaultReceiveBufferMaximum = 212992 };

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
    static int (*next)(int, int, int, const void*, socklen_t);
    if (next == 0) {
        next = (int (*)(int, int, int, const void*, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
    }
    if (level == SOL_SOCKET && name == SO_RCVBUFFORCE) {
        errno = EPERM;
        return -1;
    }
    if (level == SOL_SOCKET && name == SO_RCVBUF && length == sizeof(int)) {
        int capped = *(const int*)value;
        if (capped > defaultReceiveBufferMaximum) {
            capped = defaultReceiveBufferMaximum;
        }
        return next(fd, level, name, &capped, sizeof capped);
    }
    return next(fd, level, name, value, length);
}
