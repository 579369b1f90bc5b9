#include "entry/event_line_output.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/socket.h>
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
        const ssize_t count =
            transport_ == Transport::socket
                ? ::send(descriptor_, bytes.data() + written, chunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                : ::write(descriptor_, bytes.data() + written, chunk);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return std::nullopt;
        }
        written += size_t(count);
    }
    return written;
}

void EventLineOutput::readerGone() {
    gone_ = true;
    unfinished_.clear();
    kept_.clear();
}

bool EventLineOutput::catchUp(int waitMilliseconds) {
    if (!unfinished_.empty()) {
        const std::optional<size_t> count = writeAvailable(unfinished_, waitMilliseconds);
        if (!count) {
            readerGone();
            // Nothing is left waiting after readerGone(), so this counts as caught up.
            return true;
        }
        unfinished_.erase(0, *count);
        if (!unfinished_.empty()) {
            return false;
        }
    }
    while (!kept_.empty()) {
        const std::optional<size_t> count = writeAvailable(kept_.front(), waitMilliseconds);
        if (!count) {
            readerGone();
            return true;
        }
        // If 40 bytes of a 100-byte line went out, the other 60 move to unfinished_ and the line
        // leaves kept_; if none did, it stays there whole.
        if (*count > 0 && *count < kept_.front().size()) {
            unfinished_ = kept_.front().substr(*count);
        }
        const bool whole = *count == kept_.front().size();
        if (*count > 0) {
            kept_.pop_front();
        }
        if (!whole) {
            return false;
        }
    }
    return true;
}

void EventLineOutput::write(std::string_view line, Delivery delivery) {
    if (gone_) {
        return;  // a reader that has gone never comes back on this descriptor
    }
    const auto keep = [&] {
        if (delivery == Delivery::kept && kept_.size() < keptLineLimit) {
            kept_.emplace_back(line);
        }
    };
    if (!catchUp(0)) {
        keep();  // the reader is still behind: a report is lost, anything else waits its turn
        return;
    }
    const std::optional<size_t> count = writeAvailable(line, 0);
    if (!count) {
        readerGone();
        return;
    }
    if (*count == 0) {
        keep();
    } else if (*count < line.size()) {
        unfinished_ = std::string(line.substr(*count));
    }
}

void EventLineOutput::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (catchUp(int(std::max<int64_t>(left.count(), 0)))) {
            return;
        }
        if (left.count() <= 0) {
            break;
        }
    }
    if (!unfinished_.empty() && transport_ == Transport::stream) {
        const std::optional<size_t> count = writeAvailable(unfinished_, -1);
        (void)count;
        unfinished_.clear();
    }
}

} // namespace lumetra
