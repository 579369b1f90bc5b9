#include "entry/pair_process_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumetra::testing {

namespace {

// Entries in `changes` win over inherited ones: a value replaces or adds the variable, nullopt
// erases it, and erasing an absent name does nothing.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers borrow the strings' buffers, so `texts` must outlive them unchanged. The closing
// null is how posix_spawn finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

PlayerProcess::PlayerProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::optional<std::string>>& environment) {
    int out[2];
    int err[2];
    // Close-on-exec keeps these descriptors out of other children, whose copy of a write end would
    // hold back end-of-file here. The dup2 copies made below do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> argv{LUMETRA_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environmentWith(environment);
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> envpPointers = pointersTo(envp);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    const int spawned = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                      envpPointers.data());
    // The parent's write ends must go as well, or the drain thread would never read end-of-file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    output_ = out[0];
    errors_ = err[0];
    if (spawned != 0) {
        ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
        // Marking it reaped keeps later calls from using pid 0, which kill() takes as the caller's
        // whole process group.
        pid_ = 0;
        reaped_ = true;
    }
    drain_ = std::thread([this] {
        std::vector<pollfd> open{{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
        char block[4096];
        while (!open.empty()) {
            if (::poll(open.data(), open.size(), -1) < 0 && errno != EINTR) {
                break;
            }
            // Walking backwards lets erase() drop an entry without shifting those still to be
            // visited.
            for (size_t i = open.size(); i-- > 0;) {
                if (open[i].revents == 0) {
                    continue;
                }
                const ssize_t n = ::read(open[i].fd, block, sizeof block);
                if (n > 0) {
                    (open[i].fd == output_ ? drained_.out : drained_.err).append(block, size_t(n));
                } else if (n == 0 || errno != EINTR) {
                    open.erase(open.begin() + long(i));
                }
            }
        }
    });
}

PlayerProcess::~PlayerProcess() {
    // The kill comes first, so finish(0) has only to reap the child and join the thread.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
    }
    (void)finish(std::chrono::milliseconds(0));
}

void PlayerProcess::signal(int signal) const {
    if (!reaped_) {
        ::kill(pid_, signal);
    }
}

ChildResult PlayerProcess::finish(std::chrono::milliseconds limit) {
    if (!reaped_) {
        const int status = reapBy(pid_, std::chrono::steady_clock::now() + limit);
        reaped_ = true;
        drained_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        drained_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    if (drain_.joinable()) {
        drain_.join();
        ::close(output_);
        ::close(errors_);
    }
    return drained_;
}

int freeUDPPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays zero, so bind() lets the kernel choose one and getsockname() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace lumetra::testing
