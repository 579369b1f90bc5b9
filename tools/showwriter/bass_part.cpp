#include "tools/showwriter/demo_parts.h"

#include "tools/showwriter/synth_sources.h"

#include <array>
#include <cmath>

namespace lumetra::showwriter {

namespace {

// One bass note: where it starts in the bar, how long it lasts, and its
// interval above the chord root (in beats and semitones).
struct BassNote {
    double beat;
    double length;
    int interval;
};

std::vector<BassNote> bassLine(DrumFeel feel) {
    switch (feel) {
    case DrumFeel::halfTime:
        return {{0.0, 1.5, 0}, {1.5, 0.5, 0}, {2.5, 1.0, 7}, {3.5, 0.5, 12}};
    case DrumFeel::backbeat:
        return {{0.0, 0.75, 0}, {0.75, 0.25, 0}, {1.5, 0.5, 0}, {2.0, 0.75, 7}, {3.0, 0.5, 0}, {3.5, 0.5, 12}};
    case DrumFeel::fourOnTheFloor:
        return {{0.0, 0.4, 0}, {0.5, 0.4, 12}, {1.5, 0.4, 12}, {2.5, 0.4, 12}, {3.5, 0.4, 7}};
    }
    return {};
}

// A plucked tone: four harmonics, the upper ones dying away faster.
void pluck(RenderedAudio& audio, double sampleRate, int64_t at, int64_t length, double note) {
    constexpr std::array<double, 4> levels{1.0, 0.45, 0.2, 0.1};
    constexpr std::array<double, 4> decays{0.8, 0.25, 0.12, 0.08};
    const double frequency = midiFrequency(note);
    const int64_t release = static_cast<int64_t>(0.02 * sampleRate);
    for (size_t harmonic = 0; harmonic < levels.size(); ++harmonic) {
        SineOscillator oscillator(frequency * static_cast<double>(harmonic + 1), sampleRate);
        for (int64_t i = 0; i < length + release; ++i) {
            const double t = i / sampleRate;
            double envelope = levels[harmonic] * std::exp(-t / decays[harmonic]) * std::min(1.0, t / 0.004);
            if (i > length) {
                envelope *= 1.0 - static_cast<double>(i - length) / static_cast<double>(release);
            }
            audio.add(at + i, 0, oscillator.next() * envelope);
        }
    }
}

// Keeps the bass between E1 and D#3.
int bassRoot(const SongMusic& music, const Chord& chord) {
    int note = music.tonic + chord.rootOffset;
    while (note > 51) {
        note -= 12;
    }
    while (note < 28) {
        note += 12;
    }
    return note;
}

} // namespace

RenderedAudio renderBass(const SongMusic& music, int64_t sampleRate, int64_t frames) {
    RenderedAudio audio(1, frames);
    const MusicClock clock(music, sampleRate, frames);
    const auto rate = static_cast<double>(sampleRate);
    for (int bar = 0; bar < clock.barCount(); ++bar) {
        const int root = bassRoot(music, clock.chordOfBar(bar));
        if (clock.isEnding(bar)) {
            pluck(audio, rate, clock.frameOfBar(bar), frames - clock.frameOfBar(bar), root);
            continue;
        }
        if (!clock.isGroove(bar)) {
            continue;
        }
        for (const BassNote& note : bassLine(music.feel)) {
            if (note.beat < music.beatsPerBar) {
                const int64_t start = clock.frameOfBar(bar, note.beat);
                pluck(audio, rate, start, clock.frameOfBar(bar, note.beat + note.length) - start, root + note.interval);
            }
        }
    }
    audio.normalizePeak(0.7);
    return audio;
}

} // namespace lumetra::showwriter
