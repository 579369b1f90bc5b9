#include "window/child_process.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {

// The child's process id, shared by the owner's thread and the background
// threads that terminate or wait for it. The child is reaped only here,
// always recorded under `mutex`, so its pid is never signalled once it may
// have been reused by another process.
struct ChildProcess::Handle {
    std::mutex mutex;
    pid_t pid = -1;
    bool ended = false;             // reaped: the pid is no longer ours
    std::optional<int> waitStatus;  // how it ended; none when reaped elsewhere
    bool awaited = false;           // a background thread is waiting for it to end
    bool killed = false;            // it outlived SIGTERM and got SIGKILL

    // Notes the end of the child without waiting. Holds: `mutex` is locked.
    void collect() {
        if (ended || awaited) {
            return;  // while awaited, only the waiting thread may reap
        }
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid) {
            ended = true;
            waitStatus = status;
        } else if (result < 0) {
            ended = true;  // ECHILD: someone else reaped it (SIGCHLD ignored)
        }
    }

    // Blocks until the child ends and records how. Only for a background
    // thread that has set `awaited` under the lock.
    void awaitEnd() {
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        record(result, status);
    }

    // Waits at most `limit` for the child to end; true when it has, and then
    // records how. Only for a background thread that has set `awaited`.
    bool awaitEnd(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t result = ::waitpid(pid, &status, WNOHANG);
            if (result == pid || (result < 0 && errno != EINTR)) {
                record(result, status);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void record(pid_t result, int status) {
        const std::lock_guard lock(mutex);
        ended = true;
        if (result == pid) {
            waitStatus = status;
        }
        awaited = false;
    }

    // Run on a background thread by stopLater(): signals the child one
    // second later unless it has ended by then, kills it when SIGTERM has
    // not ended it within `killAfter` (a player stuck in a disk read does
    // not see SIGTERM), and waits for it so that it does not stay a zombie.
    static void terminateLater(const std::shared_ptr<Handle>& child, std::chrono::milliseconds killAfter) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        {
            const std::lock_guard lock(child->mutex);
            child->collect();
            if (child->ended || child->awaited) {
                return;
            }
            ::kill(child->pid, SIGTERM);
            child->awaited = true;
        }
        if (child->awaitEnd(killAfter)) {
            return;
        }
        {
            // Not reaped yet (only this thread may while `awaited`): the pid
            // is still the child's.
            const std::lock_guard lock(child->mutex);
            ::kill(child->pid, SIGKILL);
            child->killed = true;
        }
        child->awaitEnd();
    }

    // Run on a background thread for a child let go without stopLater(): it
    // ends by itself once it sees the end of its input, and is reaped then.
    static void reapWhenEnded(const std::shared_ptr<Handle>& child) {
        {
            const std::lock_guard lock(child->mutex);
            child->collect();
            if (child->ended || child->awaited) {
                return;
            }
            child->awaited = true;
        }
        child->awaitEnd();
    }
};

namespace {

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The three pipes of a launch, closed with the object unless taken. Every
// descriptor is close-on-exec and above 2: the child keeps only what dup2
// puts on 0, 1 and 2, and no other child inherits any end.
struct LaunchPipes {
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};

    LaunchPipes() {
        for (int* ends : {input, output, errors}) {
            open(ends);
        }
    }
    ~LaunchPipes() {
        for (int* ends : {input, output, errors}) {
            closeDescriptor(ends[0]);
            closeDescriptor(ends[1]);
        }
    }
    LaunchPipes(const LaunchPipes&) = delete;
    LaunchPipes& operator=(const LaunchPipes&) = delete;

    static int take(int& fd) { return std::exchange(fd, -1); }

private:
    static void open(int ends[2]) {
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            fail(errno);
        }
        for (int side = 0; side < 2; ++side) {
            // An end on 0, 1 or 2 (a process started with them closed) would
            // be overwritten by the dup2 of another pipe in the child.
            if (ends[side] <= STDERR_FILENO) {
                const int moved = ::fcntl(ends[side], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
                const int error = errno;
                ::close(ends[side]);
                ends[side] = moved;
                if (moved < 0) {
                    fail(error);
                }
            }
        }
    }
    [[noreturn]] static void fail(int error) {
        const std::string reason = std::strerror(error);
        throw ShowError(uiText("無法建立與播放器之間的管道：" + reason + "。",
                               "Could not create the pipes to the player: " + reason + "."));
    }
};

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const std::string reason = std::strerror(errno);
        throw ShowError(uiText("無法設定與播放器之間的管道：" + reason + "。",
                               "Could not set up the pipes to the player: " + reason + "."));
    }
}

// Adds to `actions` the closing of every descriptor from `first` on in the
// child, after the standard streams (and a handed descriptor) are in place.
void closeDescriptorsFrom(posix_spawn_file_actions_t& actions, int first) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, first);
#else
    // Without a spawn action for it, every descriptor above 2 of this process
    // is made close-on-exec before the launch.
    (void)actions;
    (void)first;
    (void)::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
}

std::vector<char*> pointerList(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

// Writes all of `text`; 0 or the errno of the failing write. A closed pipe
// gives EPIPE instead of raising SIGPIPE, even in a process that has not
// ignored the signal: it is blocked on this thread for the write and a
// SIGPIPE the write raised is taken back.
int writeWithoutSignal(int fd, std::string_view text) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t waiting;
    sigpending(&waiting);
    const bool alreadyPending = sigismember(&waiting, SIGPIPE) == 1;

    int error = 0;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            error = errno;
            break;
        }
        text.remove_prefix(size_t(written));
    }

    if (error == EPIPE && !alreadyPending) {
        const timespec noWait{};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return error;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, std::vector<std::string>& environment,
                           int& launchError, int handed)
    : handle_(std::make_shared<Handle>()) {
    LaunchPipes pipes;
    // Set before the launch, so nothing can fail once the child runs.
    setNonBlocking(pipes.input[1]);
    setNonBlocking(pipes.output[0]);
    setNonBlocking(pipes.errors[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.errors[1], STDERR_FILENO);
    if (handed >= 0) {
        // A descriptor of its own number would keep its close-on-exec flag
        // through the dup2: the caller hands one numbered above 3.
        posix_spawn_file_actions_adddup2(&actions, handed, handedDescriptor);
    }
    // Whatever this process holds without close-on-exec (descriptors it
    // inherited, or that a library opened) stays out of the child.
    closeDescriptorsFrom(actions, handed >= 0 ? handedDescriptor + 1 : STDERR_FILENO + 1);
    std::vector<std::string> argumentTexts = arguments;
    pid_t pid = -1;
    launchError = ::posix_spawn(&pid, argumentTexts[0].c_str(), &actions, nullptr, pointerList(argumentTexts).data(),
                                pointerList(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (launchError != 0) {
        handle_->ended = true;
        return;
    }
    handle_->pid = pid;
    input_ = LaunchPipes::take(pipes.input[1]);
    output_ = LaunchPipes::take(pipes.output[0]);
    errors_ = LaunchPipes::take(pipes.errors[0]);
}

ChildProcess::~ChildProcess() {
    closeDescriptor(input_);
    closeDescriptor(output_);
    closeDescriptor(errors_);
    if (!stopScheduled_ && running()) {
        try {
            std::thread(&Handle::reapWhenEnded, handle_).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the ended child stays a zombie until exit.
        }
    }
}

ChildProcess::Chunk ChildProcess::read(int fd, size_t limit) {
    Chunk chunk;
    if (fd < 0) {
        return chunk;
    }
    chunk.bytes.resize(limit);
    ssize_t count = 0;
    do {
        count = ::read(fd, chunk.bytes.data(), limit);
    } while (count < 0 && errno == EINTR);
    chunk.ended = count == 0;
    chunk.bytes.resize(count > 0 ? size_t(count) : 0);
    return chunk;
}

int ChildProcess::write(std::string_view text) { return input_ < 0 ? EPIPE : writeWithoutSignal(input_, text); }

void ChildProcess::closeInput() { closeDescriptor(input_); }

void ChildProcess::stopLater(std::chrono::milliseconds killAfter) {
    if (!stopScheduled_ && running()) {
        try {
            std::thread(&Handle::terminateLater, handle_, killAfter).detach();
            stopScheduled_ = true;
        } catch (const std::system_error&) {
            // No thread to spare: the end of its input still stops the child.
        }
    }
}

bool ChildProcess::running() {
    const std::lock_guard lock(handle_->mutex);
    handle_->collect();
    return !handle_->ended;
}

bool ChildProcess::endedCleanly() {
    const std::lock_guard lock(handle_->mutex);
    return handle_->ended && handle_->waitStatus && WIFEXITED(*handle_->waitStatus) &&
           WEXITSTATUS(*handle_->waitStatus) == 0;
}

bool ChildProcess::endedByKill() {
    const std::lock_guard lock(handle_->mutex);
    return handle_->ended && handle_->killed;
}

std::optional<int> ChildProcess::waitStatus() {
    const std::lock_guard lock(handle_->mutex);
    handle_->collect();
    if (!handle_->ended || !handle_->waitStatus) {
        return std::nullopt;
    }
    return *handle_->waitStatus;
}

} // namespace lumetra
