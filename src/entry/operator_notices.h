#pragma once

#include <functional>
#include <string>

namespace lumetra {

// Operator notices of a running player: single lines on standard error,
// written without ever blocking the playback loop. A notice is written once
// until another one comes, and while an older notice still waits to be
// written, newer ones are dropped.
class OperatorNotices {
public:
    // Hands one notice (without line feed) to standard error.
    void say(const std::string& text);
    // Writes what is left of the pending notice, as far as the descriptor
    // takes it now.
    void flushStatus();
    // Hands every notice, once until another one comes, to `listener` as
    // well (the live-control socket), whether or not standard error takes
    // it; an empty listener ends that.
    void forwardTo(std::function<void(const std::string&)> listener);

private:
    std::function<void(const std::string&)> listener_;
    std::string lastForwarded_;
    std::string lastNotice_;
    std::string buffer_;  // bytes of the current notice not yet written
};

} // namespace lumetra
