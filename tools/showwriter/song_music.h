#pragma once

#include <cstdint>
#include <vector>

namespace lumetra::showwriter {

// The groove the drums, bass and keys play.
enum class DrumFeel { halfTime, backbeat, fourOnTheFloor };

// A triad on a degree of the key: `rootOffset` semitones above the tonic.
struct Chord {
    int rootOffset = 0;
    bool minor = false;
};

// The first bar of a section: the guide cues it with `cueBeeps` beeps and the
// drums fill into it and crash on it.
struct SectionStart {
    int bar = 0;
    int cueBeeps = 1;
};

// The musical plan of one synthesised song. Bars count from the song's first
// frame: `countInBars` of click and spoken count, then the groove, then
// `endingBars` in which the final chord rings out. Every field has an
// initialiser, so designated initialisation that leaves some out stays free
// of missing-initialiser warnings under GCC.
struct SongMusic {
    double tempoBPM = 120.0;
    int beatsPerBar = 4;
    int tonic = 45; // MIDI note of the key's tonic, in the bass register
    std::vector<Chord> progression{{0, true}, {8, false}, {3, false}, {10, false}};
    DrumFeel feel = DrumFeel::backbeat;
    int countInBars = 1;
    int endingBars = 1;
    std::vector<SectionStart> sections{};
    uint64_t seed = 1;
};

// Timing of a SongMusic at one sample rate over a song of `frames` frames.
class MusicClock {
public:
    MusicClock(const SongMusic& music, int64_t sampleRate, int64_t frames);

    [[nodiscard]] double framesPerBeat() const { return framesPerBeat_; }
    // The frame at which beat `beat` (counted from the song's start, fractional) falls.
    [[nodiscard]] int64_t frameOfBeat(double beat) const;
    [[nodiscard]] int64_t frameOfBar(int bar, double beatInBar = 0.0) const;
    // Bars that start inside the song.
    [[nodiscard]] int barCount() const { return barCount_; }
    [[nodiscard]] bool isCountIn(int bar) const;
    [[nodiscard]] bool isGroove(int bar) const;
    [[nodiscard]] bool isEnding(int bar) const;
    // The chord of a groove bar (the progression cycles); the tonic chord in the ending.
    [[nodiscard]] Chord chordOfBar(int bar) const;
    [[nodiscard]] const SectionStart* sectionStartingAt(int bar) const;

private:
    const SongMusic& music_;
    double framesPerBeat_;
    int barCount_;
};

} // namespace lumetra::showwriter
