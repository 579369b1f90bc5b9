#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lumetra::testing {

// A window's end of the player's live-control socket, as a client written
// against the wire format alone: connect, read lines, write commands.
class LiveSocketClient {
public:
    // Connects at once; connected() says whether it worked.
    explicit LiveSocketClient(const std::filesystem::path& path);
    ~LiveSocketClient();
    LiveSocketClient(const LiveSocketClient&) = delete;
    LiveSocketClient& operator=(const LiveSocketClient&) = delete;

    [[nodiscard]] bool connected() const { return descriptor_ >= 0; }
    [[nodiscard]] int connectError() const { return connectError_; }

    void send(std::string_view text);
    // The next complete line without its line feed; none on a timeout or
    // when the player closed the connection (see closed()).
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout);
    // True once the player has closed its end.
    [[nodiscard]] bool closed() const { return ended_; }
    // Goes away without a word, as a crashed window does.
    void close();

private:
    int descriptor_ = -1;
    int connectError_ = 0;
    bool ended_ = false;
    std::string buffer_;
};

// One connection attempt by another user (a forked child that takes `uid`
// and `gid` before it connects): whether connect worked (0) or its errno,
// and everything the player sent before closing, read for at most `wait`.
struct ForeignConnection {
    int connectError = 0;
    bool closedByPlayer = false;
    std::string received;
};
ForeignConnection connectAsUser(const std::filesystem::path& path, uid_t uid, gid_t gid,
                                std::chrono::milliseconds wait);

} // namespace lumetra::testing
