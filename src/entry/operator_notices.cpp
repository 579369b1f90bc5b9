#include "entry/operator_notices.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lumetra {

void OperatorNotices::forwardTo(std::function<void(const std::string&)> listener) {
    listener_ = std::move(listener);
    lastForwarded_.clear();
}

void OperatorNotices::say(const std::string& text) {
    if (listener_ && text != lastForwarded_) {
        lastForwarded_ = text;
        listener_(text);
    }
    if (text == lastNotice_ && buffer_.empty()) {
        return;
    }
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK) < 0) {
        return;
    }
    if (!buffer_.empty()) {
        flushStatus();
    }
    if (buffer_.empty() && text != lastNotice_) {
        lastNotice_ = text;
        buffer_ = text + "\n";
        flushStatus();
    }
    // Standard error may be shared with the parent: leave its flags as found.
    ::fcntl(STDERR_FILENO, F_SETFL, flags);
}

void OperatorNotices::flushStatus() {
    if (buffer_.empty()) {
        return;
    }
    const ssize_t written = ::write(STDERR_FILENO, buffer_.data(), buffer_.size());
    if (written > 0) {
        buffer_.erase(0, size_t(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        buffer_.clear();  // the reader is gone
    }
}

} // namespace lumetra
