#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumetra {

// One command to a running show, whatever it came from: a line of live
// control (standard input or the socket), an OSC message or a MIDI message
// all become one of these, and the run driver obeys them in one place.
struct ShowCommand {
    enum class Kind {
        stop,
        switchOutput,
        go,
        next,
        previous,
        gotoEntry,  // `entryID`
        gotoSong,   // `songNumber`, from 1
        hold,
        holdOff,
        unknown,    // not a command: `text` says what arrived
    };
    Kind kind = Kind::unknown;
    std::string entryID;
    int64_t songNumber = 0;
    std::string text;    // the command as it arrived (a line, an OSC address …)
    std::string source;  // "standard input", "socket", "OSC 127.0.0.1", "MIDI" …

    // The command's words for notices and records ("goto intro", "next").
    [[nodiscard]] std::string words() const;
    // Moves the show (or holds it): refused on a pair for now.
    [[nodiscard]] bool navigates() const;
};

// A live-control line, matched exactly (no trimming, case-sensitive): "stop",
// "switch", "go", "next", "previous", "hold", "hold off" and "goto " followed
// by a setlist entry's id. Anything else is `unknown`, carrying the line.
[[nodiscard]] ShowCommand parseCommandLine(std::string_view line, std::string source);
// The refusal of what arrived as `text` and is no command.
[[nodiscard]] std::string unknownCommandMessage(const std::string& text);

} // namespace lumetra
