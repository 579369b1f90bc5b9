#pragma once

#include "engine/platform/midi_input.h"
#include "entry/show_command.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// Which MIDI messages move the show: note on, control change or program
// change on a channel, each turned into a command. A file (--midi-map) is
// JSON:
//
//   {"bindings": [
//     {"message": "noteOn", "channel": 1, "number": 60, "command": "go"},
//     {"message": "controlChange", "channel": 1, "number": 80, "command": "next"},
//     {"message": "programChange", "channel": 1, "number": 4, "command": "goto", "song": 5}
//   ]}
//
// "command" is "go", "next", "previous", "goto" (with "song", from 1),
// "hold", "hold off" or "switch". "stop" cannot be mapped at all: a foot
// controller is pressed by accident, and MIDI has no way to confirm.
// A note on counts when its velocity is above 0, a control change when its
// value is 64 or more (a pedal going down); a program change always. The
// same binding again within 300 ms counts once (a bouncing foot switch).
class MidiMap {
public:
    struct Binding {
        enum class Message { noteOn, controlChange, programChange };
        Message message = Message::noteOn;
        int channel = 1;  // 1 to 16
        int number = 0;   // note, controller or program, 0 to 127
        ShowCommand::Kind command = ShowCommand::Kind::go;
        int64_t song = 0;  // for goto
    };

    static constexpr double bounceSeconds = 0.3;

    // Channel 1: note 60 (C4) go, 62 (D4) next, 59 (B3) previous, 64 (E4)
    // hold, 65 (F4) hold off.
    [[nodiscard]] static MidiMap standard();
    // Reads a map file. Throws ShowError naming the file and what is wrong.
    [[nodiscard]] static MidiMap read(const std::filesystem::path& file);
    // Parses the text of a map file; `file` names it in messages.
    [[nodiscard]] static MidiMap parse(const std::string& text, const std::string& file);

    // The command `message` makes at `uptime` (seconds), or none: not
    // mapped, a release, or a bounce within 300 ms of the same binding.
    [[nodiscard]] std::optional<ShowCommand> commandFor(const MidiMessage& message, double uptime);

    [[nodiscard]] const std::vector<Binding>& bindings() const { return bindings_; }
    [[nodiscard]] uint64_t bounces() const { return bounces_; }

private:
    std::vector<Binding> bindings_;
    std::vector<double> lastAt_;  // per binding: uptime it last counted
    uint64_t bounces_ = 0;
};

} // namespace lumetra
