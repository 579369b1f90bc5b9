#include "entry/live_socket_fixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra::testing {

namespace {

sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

} // namespace

LiveSocketClient::LiveSocketClient(const std::filesystem::path& path) {
    const sockaddr_un address = addressOf(path);
    descriptor_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        connectError_ = errno;
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

LiveSocketClient::~LiveSocketClient() { close(); }

void LiveSocketClient::close() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

void LiveSocketClient::send(std::string_view text) {
    if (descriptor_ >= 0) {
        (void)::send(descriptor_, text.data(), text.size(), MSG_NOSIGNAL);
    }
}

std::optional<std::string> LiveSocketClient::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (descriptor_ < 0 || ended_ || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{descriptor_, POLLIN, 0};
        if (::poll(&readable, 1, int(left.count())) <= 0) {
            continue;
        }
        char block[4096];
        const ssize_t count = ::read(descriptor_, block, sizeof block);
        if (count > 0) {
            buffer_.append(block, size_t(count));
        } else if (count == 0 || errno != EINTR) {
            ended_ = true;
        }
    }
}

ForeignConnection connectAsUser(const std::filesystem::path& path, uid_t uid, gid_t gid,
                                std::chrono::milliseconds wait) {
    const sockaddr_un address = addressOf(path);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on: no allocation.
        ::close(report[0]);
        int outcome[2] = {0, 0};  // connect's errno, closed by the player
        char received[4096];
        ssize_t total = 0;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(3);
        }
        const int connection = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            outcome[0] = errno;
        } else {
            pollfd readable{connection, POLLIN, 0};
            while (total < ssize_t(sizeof received) && ::poll(&readable, 1, int(wait.count())) > 0) {
                const ssize_t count = ::read(connection, received + total, sizeof received - size_t(total));
                if (count <= 0) {
                    outcome[1] = 1;
                    break;
                }
                total += count;
            }
        }
        (void)!::write(report[1], outcome, sizeof outcome);
        (void)!::write(report[1], received, size_t(total));
        ::_exit(0);
    }
    ::close(report[1]);
    ForeignConnection result;
    int outcome[2] = {-1, 0};
    std::string text;
    char block[4096];
    for (ssize_t count; (count = ::read(report[0], block, sizeof block)) > 0;) {
        text.append(block, size_t(count));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < sizeof outcome) {
        throw std::runtime_error("the client as another user did not run");
    }
    std::memcpy(outcome, text.data(), sizeof outcome);
    result.connectError = outcome[0];
    result.closedByPlayer = outcome[1] != 0;
    result.received = text.substr(sizeof outcome);
    return result;
}

} // namespace lumetra::testing
