#pragma once

#include "tools/showwriter/sample_format.h"
#include "tools/showwriter/signal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::showwriter {

// Every field has an initialiser so that partial brace initialisation stays
// free of missing-initialiser warnings.

// One stem of a song, written as <folder>/<role>.wav.
struct StemSpec {
    std::string role{};
    int channels = 1;
    SampleFormat format = SampleFormat::int24;
    std::optional<uint64_t> bextTimeReference{};
    std::vector<std::string> extraChunks{};
    Signal signal{}; // null: testSignal
};

// One song. Its stems are listed in the manifest in this order; the click is
// written as <folder>/click.wav and never listed.
struct SongSpec {
    std::string id{};
    std::string title{};
    std::string folder{};
    int64_t frames = 0;
    // How many frames this song begins before the previous one ends.
    int64_t overlapFrames = 0;
    // The manifest's timecodeStartFrame (sample frames at the show's rate);
    // absent: the song's start frame, so the timecode runs with the show.
    std::optional<int64_t> timecodeStartFrame{};
    std::vector<StemSpec> stems{};
    StemSpec click{.role = "click", .channels = 1};
    // The tempo written to tempo.mid and tempo.json.
    double tempoBPM = 120.0;
    int beatsPerBar = 4;
};

// One routing: role "FOH" | "IEM" | "CONTROL" to physical ports counted from 1.
struct PatchSpec {
    std::string role{};
    std::string destination{};
    std::vector<int64_t> ports{};
};

// A whole package. It is written as given, valid or not: the player decides.
struct ShowSpec {
    std::string title = "Test Show";
    int64_t sampleRate = 48000;
    int64_t timecodeFPS = 30;
    std::vector<SongSpec> songs{};
    std::vector<PatchSpec> patch{};
};

} // namespace lumetra::showwriter
