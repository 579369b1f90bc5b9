/*
 * Loops over write(2), dropping the accepted bytes each time, until the view is empty or a write
 * fails.
 */
#include "base/write_all.h"

#include <cerrno>
#include <unistd.h>

namespace lumetra {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero return also ends the loop, which could otherwise spin without progress.
        if (written <= 0) {
            return;
        }
        text.remove_prefix(size_t(written));
    }
}

} // namespace lumetra
