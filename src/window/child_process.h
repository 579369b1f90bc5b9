#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// A child process spoken to only through its three standard streams: the
// POSIX side of launching, reading, writing and ending it. Every descriptor
// is non-blocking, so no call waits on the child. Dropping the object closes
// the pipes and reaps the child once it ends, on a background thread; it
// does not end the child: stopLater() does that.
class ChildProcess {
public:
    // What one read of a pipe gave.
    struct Chunk {
        std::string bytes;
        bool ended = false;  // end of file: the writer has gone
    };

    // The descriptor number a handed descriptor has in the child.
    static constexpr int handedDescriptor = 3;

    // Launches `arguments[0]` with `arguments` and `environment`; its
    // standard input, output and error are pipes to this object, and it
    // inherits no other descriptor but `handed` (when not -1), which it
    // finds as descriptor 3. Throws a ShowError when the pipes cannot be
    // made; returns the errno of a failed launch in `launchError` (0 on
    // success), so the caller can say what it was launching.
    ChildProcess(const std::vector<std::string>& arguments, std::vector<std::string>& environment, int& launchError,
                 int handed = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // One read of at most `limit` bytes of the child's standard output or
    // error; nothing when the pipe is closed, empty, or the read fails.
    [[nodiscard]] Chunk readOutput(size_t limit) { return read(output_, limit); }
    [[nodiscard]] Chunk readErrors(size_t limit) { return read(errors_, limit); }

    // Writes all of `text` to the child's standard input; 0 or the errno of
    // the failing write (EPIPE once the input is closed), never SIGPIPE.
    int write(std::string_view text);
    // Closes the child's standard input: the end of its commands.
    void closeInput();
    [[nodiscard]] bool inputOpen() const { return input_ >= 0; }

    // Terminates the child one second from now if it is still running
    // (SIGTERM), and kills it (SIGKILL) when it has not ended `killAfter`
    // later; reaps it either way. Once only.
    void stopLater(std::chrono::milliseconds killAfter);

    // True while the child has not ended.
    [[nodiscard]] bool running();
    // True once the child has ended with exit status 0.
    [[nodiscard]] bool endedCleanly();
    // True once the child has ended because stopLater() had to kill it.
    [[nodiscard]] bool endedByKill();
    // The wait status of the ended child (as waitpid gives it); none while
    // it runs.
    [[nodiscard]] std::optional<int> waitStatus();

private:
    struct Handle;  // the process id, shared with the threads that end or reap it

    static Chunk read(int fd, size_t limit);

    std::shared_ptr<Handle> handle_;
    int input_ = -1;   // write end of the child's standard input
    int output_ = -1;  // read end of its standard output
    int errors_ = -1;  // read end of its standard error
    bool stopScheduled_ = false;
};

} // namespace lumetra
