#include "entry/child_process_fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <utility>

extern char** environ;

namespace lumetra::testing {

namespace {

// A name in changes replaces the inherited entry, or removes it when it has no value. With A=1
// inherited, {A: none, B: "2"} drops A and adds B=2.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) {
            merged.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged.push_back(name + "=" + *value);
        }
    }
    return merged;
}

// The pointers lead into the strings of texts, which must stay alive and unchanged until the spawn
// call returns. posix_spawn finds the end of the list by the null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

} // namespace

int reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

ChildResult runLumetra(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::optional<std::string>>& environment, bool closedOutput,
                       const std::optional<std::string>& inputPath) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{LUMETRA_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = mergedEnvironment(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (inputPath) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath->c_str(), O_RDONLY, 0);
    }
    if (closedOutput) {
        ::close(out[0]);
    }
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                      pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        throw std::runtime_error("posix_spawn failed");
    }

    ChildResult result;
    std::vector<pollfd> open{{err[0], POLLIN, 0}};
    if (!closedOutput) {
        open.push_back({out[0], POLLIN, 0});
    }
    char block[4096];
    while (!open.empty()) {
        ::poll(open.data(), open.size(), -1);
        for (size_t i = open.size(); i-- > 0;) {
            if (open[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(open[i].fd, block, sizeof block);
            if (n > 0) {
                (open[i].fd == err[0] ? result.err : result.out).append(block, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(open[i].fd);
                open.erase(open.begin() + long(i));
            }
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// Ignoring SIGPIPE applies to the whole test process, and children spawned afterwards inherit it.
LivePlayer::LivePlayer(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::optional<std::string>>& environment, int outputPipeBytes) {
    // A write to the input of a child that has gone must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Zero keeps the system's pipe size. A small pipe makes a child block sooner when the test
    // does not read.
    if (outputPipeBytes > 0 && ::fcntl(out[0], F_SETPIPE_SZ, outputPipeBytes) < 0) {
        throw std::runtime_error("F_SETPIPE_SZ failed");
    }
    std::vector<std::string> argv{LUMETRA_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto env = mergedEnvironment(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                                      pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
    if (spawned != 0) {
        reaped_ = true;
        throw std::runtime_error("posix_spawn failed");
    }
}

// A test that ends early leaves no running child or zombie behind.
LivePlayer::~LivePlayer() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {input_, output_, errors_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void LivePlayer::send(std::string_view text) {
    if (input_ >= 0) {
        (void)::write(input_, text.data(), text.size());
    }
}

// The child sees the end of its input. The -1 turns later calls of send() and closeInput() into
// no-ops.
void LivePlayer::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

void LivePlayer::abandon() {
    for (int* fd : {&input_, &output_, &errors_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Waits once and reads at most one block per stream. The result says whether standard output is
// still open, not whether anything arrived.
bool LivePlayer::pump(std::chrono::milliseconds timeout) {
    std::vector<pollfd> open;
    for (const int fd : {output_, errors_}) {
        if (fd >= 0) {
            open.push_back({fd, POLLIN, 0});
        }
    }
    if (open.empty()) {
        return false;
    }
    if (::poll(open.data(), open.size(), int(timeout.count())) <= 0) {
        return output_ >= 0;
    }
    char block[4096];
    for (const pollfd& ready : open) {
        if (ready.revents == 0) {
            continue;
        }
        const ssize_t n = ::read(ready.fd, block, sizeof block);
        if (n > 0) {
            (ready.fd == output_ ? outText_ : errText_).append(block, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(ready.fd);
            (ready.fd == output_ ? output_ : errors_) = -1;
        }
    }
    return output_ >= 0;
}

std::optional<LivePlayer::Line> LivePlayer::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Text already buffered is served first, so lines that came in together are returned even
        // after the pipe has closed. The time is that of the handover, not of the child's write.
        if (const size_t end = outText_.find('\n'); end != std::string::npos) {
            Line line{outText_.substr(0, end), std::chrono::steady_clock::now()};
            outText_.erase(0, end + 1);
            return line;
        }
        // Measured against a fixed deadline, so output that arrives without a newline cannot
        // extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !pump(left)) {
            return std::nullopt;
        }
    }
}

ChildResult LivePlayer::finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_ >= 0 || errors_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            break;
        }
        pump(left);
    }
    // A child whose pipes are closed (abandoned) is waited for within the
    // limit as well.
    const int status = reapBy(pid_, deadline);
    reaped_ = true;
    ChildResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = std::exchange(outText_, {});
    result.err = std::exchange(errText_, {});
    return result;
}

} // namespace lumetra::testing
