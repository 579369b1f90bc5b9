// MIDI in end to end: the real player offers its input port on the private
// audio server, PipeWire's own pw-midiplay plays a small Standard MIDI File
// of foot-switch presses into it (linked with pw-link), and the show moves
// once per press: a bounce 60 ms after a press does not move it again.
// Skipped when that server does not run or the tools are missing.
#include "entry/child_process_fixture.h"
#include "support/audio_server.h"
#include "support/test_files.h"
#include "tools/showwriter/show_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace sw = lumetra::showwriter;

constexpr int64_t rate = 48000;
const std::string loopbackA = "Lumetra Loopback A";

sw::ShowSpec threeSongs() {
    sw::ShowSpec show{.title = "MIDI", .sampleRate = rate};
    for (int song = 1; song <= 3; ++song) {
        show.songs.push_back({.id = "song-" + std::to_string(song), .title = "Song " + std::to_string(song),
                              .folder = "song" + std::to_string(song), .frames = 5 * rate,
                              .stems = {{.role = "music", .channels = 2}}});
    }
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    return show;
}

// A variable-length quantity of a Standard MIDI File.
std::string quantity(uint32_t value) {
    std::string bytes(1, char(value & 0x7F));
    for (value >>= 7; value != 0; value >>= 7) {
        bytes.insert(bytes.begin(), char((value & 0x7F) | 0x80));
    }
    return bytes;
}

// One track at 120 beats a minute, 480 ticks a beat (about 1 ms a tick):
// each press is a note on and, 10 ticks later, its note off, `after` ticks
// after the previous event.
std::string footSwitchFile(const std::vector<std::pair<uint32_t, int>>& presses) {
    std::string track = quantity(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6);
    for (const auto& [after, note] : presses) {
        track += quantity(after) + char(0x90) + char(note) + char(100);
        track += quantity(10) + char(0x80) + char(note) + char(0);
    }
    track += quantity(960) + std::string("\xFF\x2F\x00", 3);  // a second of rest: every press is sent
    const auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x01\xE0", 6) + "MTrk" +
           be32(uint32_t(track.size())) + track;
}

bool commandExists(const char* name) { return std::system(("command -v " + std::string(name) + " >/dev/null").c_str()) == 0; }

bool portListed(const std::string& port) {
    FILE* pipe = ::popen("pw-link -i 2>/dev/null", "r");
    std::string listed;
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        listed += buffer;
    }
    if (pipe != nullptr) {
        ::pclose(pipe);
    }
    return listed.find(port) != std::string::npos;
}

TEST(AudioServerMidi, AMappedNoteMovesTheShowOnceAndABounceDoesNotMoveItAgain) {
    if (const auto missing = audioServerMissing({loopbackA})) {
        GTEST_SKIP() << *missing;
    }
    if (!commandExists("pw-midiplay") || !commandExists("pw-link")) {
        GTEST_SKIP() << "pw-midiplay and pw-link (pipewire-bin) are not installed";
    }
    TemporaryFolder folder;
    const auto package = folder.path() / "show";
    sw::writeShow(package, threeSongs());
    // The foot controller's map: note 36 on channel 1 is go, 38 next.
    const auto map = folder.path() / "foot.json";
    std::ofstream(map) << R"({"bindings": [
        {"message": "noteOn", "channel": 1, "number": 36, "command": "go"},
        {"message": "noteOn", "channel": 1, "number": 38, "command": "next"}]})";
    const auto presses = folder.path() / "presses.mid";
    std::ofstream(presses, std::ios::binary) << footSwitchFile({{480, 36}, {50, 36}, {960, 38}});

    LivePlayer player({"--run", package.string(), "--a", loopbackA, "--seconds", "4", "--midi-in", "--midi-map",
                       map.string()},
                      {{"QIRAL_SHOW_LANG", "en"}});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!portListed("lumetra-midi-in:input") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(portListed("lumetra-midi-in:input")) << "the player offers its MIDI input";
    const std::string play = "timeout 15 pw-midiplay --target 0 '" + presses.string() + "' & "
                             "for i in $(seq 100); do pw-link pw-midiplay:out_0 lumetra-midi-in:input 2>/dev/null && break;"
                             " sleep 0.02; done; wait";
    ASSERT_EQ(std::system(play.c_str()), 0);

    const ChildResult result = player.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    EXPECT_EQ(summary["midi"]["commands"], 2) << result.err;
    EXPECT_EQ(summary["midi"]["bounces"], 1);
    EXPECT_EQ(summary["midi"]["dropped"], 0);
    const nlohmann::json& jumps = summary["playback"]["jumps"];
    ASSERT_EQ(jumps.size(), 2u) << summary.dump(2);
    EXPECT_EQ(jumps[0]["cause"], "MIDI: go");
    EXPECT_EQ(jumps[0]["showFrame"], 5 * rate);
    EXPECT_EQ(jumps[1]["cause"], "MIDI: next");
    EXPECT_EQ(jumps[1]["showFrame"], 10 * rate);
    EXPECT_EQ(summary["visitedSongs"], nlohmann::json::array({"song-1", "song-2", "song-3"}));
    EXPECT_NE(result.err.find("MIDI: go → Song 2"), std::string::npos) << result.err;
}

} // namespace
} // namespace lumetra
