#pragma once

#include "entry/stage_event.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// The window's hold on one running player: a child it started, or a player
// it attached to through its live-control socket. Every call is made on the
// window's main thread and never blocks.
class PlayerLink {
public:
    virtual ~PlayerLink() = default;

    // The events that arrived since the last call, in order, plus the ones
    // the link makes itself (a time-out, the player's failure once ended).
    [[nodiscard]] virtual std::vector<StageEvent> readEvents() = 0;
    // Writes one command line ("switch\n"); throws a ShowError when that fails.
    virtual void send(std::string_view command) = 0;
    // Asks the player to stop and makes sure the show ends.
    virtual void stop() = 0;
    // True while the player plays (a child: has not ended; an attached
    // player: has not said it ended and the connection holds).
    [[nodiscard]] virtual bool running() = 0;
    // True when the last readEvents() found the player ended before reading.
    [[nodiscard]] virtual bool endedAtLastRead() const = 0;
    // True once the player ended as it was told to or as its run planned.
    [[nodiscard]] virtual bool endedCleanly() = 0;
    // True once a stopped player had to be killed.
    [[nodiscard]] virtual bool killed() = 0;
    // How the player ended, in words ("exit status 1", "signal 11 (SIGSEGV)").
    [[nodiscard]] virtual std::string howItEnded() = 0;
    // Its last failure line; empty when there is none.
    [[nodiscard]] virtual std::string lastFailureLine() const = 0;
    // Its latest operator notice.
    [[nodiscard]] virtual const std::optional<std::string>& lastStatus() const = 0;
};

} // namespace lumetra
