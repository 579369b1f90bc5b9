#pragma once

#include "entry/show_command.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lumetra {

// The command text of one controller of a running show (the standard input
// of the operator window that started the player, or one connection on the
// live-control socket): UTF-8 lines, each ended by a line feed, matched
// exactly (parseCommandLine); a line that is no command is handed on as an
// unknown command, so that its sender hears of it, and a line longer than
// `lineLimit` bytes is dropped whole, up to and with its line feed.
class LiveCommandText {
public:
    // Longest command text kept without a line feed, and one read's size.
    static constexpr size_t lineLimit = 128;

    // Takes the bytes of one read and obeys the lines they complete, in
    // order: "switch" calls `switchOutput`; "stop" ends the call at once and
    // returns true, leaving what follows it unread.
    [[nodiscard]] bool obey(std::string_view bytes, const std::function<void()>& switchOutput);
    // The same for every command: each line but "stop" goes to `obeyCommand`
    // as a command from `source`.
    [[nodiscard]] bool obey(std::string_view bytes, const std::string& source,
                            const std::function<void(const ShowCommand&)>& obeyCommand);

private:
    std::string pending_;        // text not yet ended by a line feed
    bool skippingLine_ = false;  // dropping the rest of an over-long line
};

} // namespace lumetra
