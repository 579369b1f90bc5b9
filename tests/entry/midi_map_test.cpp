// The MIDI map: its file format, what it refuses, and how presses, releases
// and bounces of a foot switch become commands.
#include "entry/midi_map.h"

#include "base/show_error.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Kind = ShowCommand::Kind;
using lumetra::testing::LanguageScope;

std::string refusalOf(const std::string& text) {
    try {
        (void)MidiMap::parse(text, "foot.json");
    } catch (const ShowError& error) {
        return error.what();
    }
    return "no error";
}

TEST(MidiMap, AFileBindsEachKindOfMessageAndRefusesWhatItCannotMapNamingIt) {
    const LanguageScope english("en");
    MidiMap map = MidiMap::parse(R"({"bindings": [
        {"message": "noteOn", "channel": 10, "number": 36, "command": "go"},
        {"message": "controlChange", "channel": 1, "number": 80, "command": "hold off"},
        {"message": "programChange", "channel": 2, "number": 4, "command": "goto", "song": 5},
        {"message": "noteOn", "channel": 10, "number": 38, "command": "switch"}]})",
                                 "foot.json");
    ASSERT_EQ(map.bindings().size(), 4u);
    struct Case {
        const char* name;
        MidiMessage message;
        std::optional<Kind> command;
    };
    const Case cases[] = {
        {"note on, channel 10", {0x99, 36, 100, 3}, Kind::go},
        {"the same note on channel 1 is not bound", {0x90, 36, 100, 3}, std::nullopt},
        {"a note on with velocity 0 is a release", {0x99, 38, 0, 3}, std::nullopt},
        {"a note off", {0x89, 38, 64, 3}, std::nullopt},
        {"a pedal going down", {0xB0, 80, 127, 3}, Kind::holdOff},
        {"a pedal coming up", {0xB0, 80, 0, 3}, std::nullopt},
        {"a program change", {0xC1, 4, 0, 2}, Kind::gotoSong},
        {"another program", {0xC1, 5, 0, 2}, std::nullopt},
        {"the switch note", {0x99, 38, 90, 3}, Kind::switchOutput},
    };
    double uptime = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uptime += 1;  // no bounce between the cases
        const std::optional<ShowCommand> command = map.commandFor(c.message, uptime);
        ASSERT_EQ(command.has_value(), c.command.has_value());
        if (command) {
            EXPECT_EQ(command->kind, *c.command);
            EXPECT_EQ(command->source, "MIDI");
        }
    }
    const std::optional<ShowCommand> program = map.commandFor({0xC1, 4, 0, 2}, uptime + 1);
    ASSERT_TRUE(program.has_value());
    EXPECT_EQ(program->songNumber, 5);

    const struct {
        const char* name;
        std::string text;
        std::string message;
    } refused[] = {
        {"stop, never", R"({"bindings": [{"message": "noteOn", "channel": 1, "number": 1, "command": "stop"}]})",
         "MIDI map foot.json: binding 1 cannot map stop: a foot switch can be pressed by accident, and MIDI cannot "
         "confirm."},
        {"channel 17", R"({"bindings": [{"message": "noteOn", "channel": 17, "number": 1, "command": "go"}]})",
         "MIDI map foot.json: binding 1 needs \"channel\" as an integer from 1 to 16."},
        {"goto without a song",
         R"({"bindings": [{"message": "noteOn", "channel": 1, "number": 1, "command": "goto"}]})",
         "MIDI map foot.json: binding 1 needs \"song\" as an integer from 1 to 100000."},
        {"an unknown message",
         R"({"bindings": [{"message": "pitchBend", "channel": 1, "number": 1, "command": "go"}]})",
         "MIDI map foot.json: binding 1 needs \"message\": noteOn, controlChange or programChange."},
        {"an unknown command", R"({"bindings": [{"message": "noteOn", "channel": 1, "number": 1, "command": "GO"}]})",
         "MIDI map foot.json: binding 1 needs \"command\": go, next, previous, goto, hold, hold off or switch."},
        {"no bindings", R"([1, 2])", "MIDI map foot.json: must be a JSON object with a \"bindings\" array."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusalOf(c.text), c.message);
    }
}

TEST(MidiMap, ABounceWithin300MillisecondsCountsOnceAndEachBindingBouncesOnItsOwn) {
    MidiMap map = MidiMap::standard();
    const MidiMessage go{0x90, 60, 100, 3};
    const MidiMessage next{0x90, 62, 100, 3};
    EXPECT_TRUE(map.commandFor(go, 10.0).has_value());
    EXPECT_FALSE(map.commandFor(go, 10.06).has_value()) << "a bounce 60 ms later";
    EXPECT_TRUE(map.commandFor(next, 10.1).has_value()) << "another switch is no bounce";
    EXPECT_FALSE(map.commandFor(go, 10.29).has_value());
    EXPECT_TRUE(map.commandFor(go, 10.31).has_value()) << "300 ms after the press that counted";
    EXPECT_EQ(map.bounces(), 2u);
    for (const MidiMap::Binding& binding : map.bindings()) {
        EXPECT_NE(binding.command, Kind::stop) << "stop is never mapped by default";
    }
}

} // namespace
} // namespace lumetra
