#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumetra::testing {

// What a finished child process left behind.
struct ChildResult {
    int status = -1;      // exit status, or -1 when a signal ended it
    int signal = 0;       // the ending signal, 0 when it exited
    std::string out;      // everything it wrote to standard output
    std::string err;      // everything it wrote to standard error
};

// Waits for the child `pid` to end, and kills it at `deadline`; its wait
// status.
int reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline);

// Runs the lumetra executable with `arguments`. `environment` entries are set
// (a value) or removed (nullopt) on top of this process's environment. With
// `closedOutput`, standard output is a pipe whose reading end is already
// closed. With `inputPath`, standard input is that file opened for reading
// (otherwise this process's own).
ChildResult runLumetra(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::optional<std::string>>& environment = {},
                       bool closedOutput = false, const std::optional<std::string>& inputPath = std::nullopt);

// A player the test talks to while it runs, as the operator window does:
// the test holds the writing end of its standard input and reads its
// standard output line by line; standard error is collected on the side.
// A child still running when the object goes is killed.
class LivePlayer {
public:
    // One line of standard output, without its line feed, and when the test
    // read it.
    struct Line {
        std::string text;
        std::chrono::steady_clock::time_point arrived;
    };

    // With `outputPipeBytes` above 0 the standard output pipe is shrunk to
    // that many bytes (at least one page), so that a reader who stops
    // reading fills it quickly.
    explicit LivePlayer(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::optional<std::string>>& environment = {},
                        int outputPipeBytes = 0);
    ~LivePlayer();
    LivePlayer(const LivePlayer&) = delete;
    LivePlayer& operator=(const LivePlayer&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Writes `text` to the child's standard input; lost when it has gone.
    void send(std::string_view text);
    // Closes the child's standard input: it sees the end of input.
    void closeInput();
    // Closes all three pipes, as a window that crashed or was killed does;
    // finish then only waits for the child.
    void abandon();

    // The next complete line, or nullopt when none came within `timeout` or
    // standard output ended.
    std::optional<Line> nextLine(std::chrono::milliseconds timeout);

    // Reads both streams to their end and waits for the child (killing it
    // after `limit`). `out` holds the standard output not yet returned by
    // nextLine.
    ChildResult finish(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

private:
    // Moves whatever is readable now (waiting at most `timeout`) into the
    // buffers; false when standard output has ended.
    bool pump(std::chrono::milliseconds timeout);

    pid_t pid_ = 0;
    bool reaped_ = false;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string outText_;
    std::string errText_;
};

} // namespace lumetra::testing
