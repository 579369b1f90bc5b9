#pragma once

#include "window/player_link.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The window's hold on a player it did not start: the player's live-control
// socket in the user's runtime folder, spoken to with the same event lines
// and commands as a child's pipes. A player offers one controller at a time
// and accepts only its owner's connections; this side, too, speaks only to
// sockets its own user owns in a folder only that user can enter.
class LiveAttachment final : public PlayerLink {
public:
    // What the player says about its show when a controller connects.
    struct Show {
        std::filesystem::path package;
        std::string packageID;
        std::string outputA;
        std::optional<std::string> outputB;
        std::string mode;  // "monitor" or "patch"
        int64_t fromFrame = 0;
        std::optional<std::string> role;  // "primary" or "standby"; none unpaired
        std::optional<std::string> pairAddress;
        std::optional<double> startUTC;
        bool failover = false;
        double gainDB = 0;
        int64_t pid = 0;
    };

    // One socket a running player offers.
    struct Offer {
        std::filesystem::path socket;
        int64_t pid = 0;
    };
    // The sockets of this user's running players ($XDG_RUNTIME_DIR/lumetra/
    // live-<pid>.sock whose pid is alive), newest first. None when the
    // folder is missing, not this user's, or open to anyone else.
    [[nodiscard]] static std::vector<Offer> offers();

    // Connects to `socket`; throws a ShowError naming it when that fails.
    explicit LiveAttachment(const std::filesystem::path& socket);
    ~LiveAttachment() override;
    LiveAttachment(const LiveAttachment&) = delete;
    LiveAttachment& operator=(const LiveAttachment&) = delete;

    // The show, once the player's first line has arrived.
    [[nodiscard]] const std::optional<Show>& show() const { return show_; }

    [[nodiscard]] std::vector<StageEvent> readEvents() override;
    void send(std::string_view command) override;
    // Sends "stop"; the player ends the show and closes the connection.
    void stop() override;
    [[nodiscard]] bool running() override { return socket_ >= 0 && !ended_; }
    [[nodiscard]] bool endedAtLastRead() const override { return endedAtLastRead_; }
    [[nodiscard]] bool endedCleanly() override { return ended_ && endReason_ != "failure" && endReason_ != "signal"; }
    [[nodiscard]] bool killed() override { return false; }
    [[nodiscard]] std::string howItEnded() override;
    [[nodiscard]] std::string lastFailureLine() const override { return failureLine_; }
    [[nodiscard]] const std::optional<std::string>& lastStatus() const override { return lastStatus_; }
    // Why the show ended, as the player said: "end", "stop", "signal",
    // "failure"; "gone" for a lost connection, "refused" for one the player
    // turned down; empty while it plays.
    [[nodiscard]] const std::string& endReason() const { return endReason_; }

    // The most bytes one poll reads.
    static constexpr size_t readLimit = 16384;
    // The most bytes of a line waiting for its line feed.
    static constexpr size_t lineLimit = 256 * 1024;

private:
    // Takes one complete line from the player.
    void takeLine(std::string_view line, std::vector<StageEvent>& events);
    void close();

    std::filesystem::path path_;
    int socket_ = -1;
    std::string pending_;
    std::optional<Show> show_;
    std::optional<std::string> lastStatus_;
    std::string failureLine_;
    bool ended_ = false;          // the player said the show ended, or the connection went
    std::string endReason_;       // "end", "stop", "signal", "failure"; "gone" for a lost connection
    bool endedAtLastRead_ = false;
};

} // namespace lumetra
