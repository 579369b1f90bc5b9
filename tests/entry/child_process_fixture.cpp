#include "entry/child_process_fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumetra::testing {

namespace {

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

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

} // namespace

ChildResult runLumetra(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::optional<std::string>>& environment, bool closedOutput) {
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

} // namespace lumetra::testing
