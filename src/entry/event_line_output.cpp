#include "entry/event_line_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <unistd.h>

namespace lumetra {

std::optional<size_t> EventLineOutput::writeAvailable(std::string_view bytes, int waitMilliseconds) {
    size_t written = 0;
    while (written < bytes.size()) {
        pollfd room{descriptor_, POLLOUT, 0};
        const int ready = ::poll(&room, 1, waitMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if ((room.revents & (POLLERR | POLLNVAL)) != 0) {
            return std::nullopt;
        }
        // Room for one pipe buffer is what POLLOUT promises, so a write of at
        // most PIPE_BUF bytes does not block even on a blocking descriptor.
        const size_t chunk = std::min<size_t>(PIPE_BUF, bytes.size() - written);
        const ssize_t count = ::write(descriptor_, bytes.data() + written, chunk);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                break;
            }
            return std::nullopt;
        }
        written += size_t(count);
    }
    return written;
}

void EventLineOutput::write(std::string_view line) {
    if (!unfinished_.empty()) {
        const std::optional<size_t> count = writeAvailable(unfinished_, 0);
        if (!count) {
            unfinished_.clear();
            return;
        }
        unfinished_.erase(0, *count);
        if (!unfinished_.empty()) {
            return;  // the reader is still behind: this line is lost
        }
    }
    const std::optional<size_t> count = writeAvailable(line, 0);
    if (count && *count > 0 && *count < line.size()) {
        unfinished_ = std::string(line.substr(*count));
    }
}

void EventLineOutput::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!unfinished_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            unfinished_.clear();
            return;
        }
        const std::optional<size_t> count = writeAvailable(unfinished_, int(left.count()));
        if (!count) {
            unfinished_.clear();
            return;
        }
        unfinished_.erase(0, *count);
    }
}

} // namespace lumetra
