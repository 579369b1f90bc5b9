/*
 * Renders a stereo keyboard part that plays one chord per bar. Groove bars repeat a rhythm chosen
 * by the song's drum feel, ending bars hold their chord to the end of the audio, and other bars
 * stay silent. Chords are folded into one register first, then each note is mixed in as three
 * decaying harmonics per side.
 */
#include "tools/showwriter/demo_parts.h"

#include "tools/showwriter/synth_sources.h"

#include <array>
#include <cmath>
#include <numbers>

namespace lumetra::showwriter {

namespace {

// Both values are in beats; `beat` is counted from the start of the bar.
struct ChordHit {
    double beat;
    double length;
};

std::vector<ChordHit> comping(DrumFeel feel) {
    switch (feel) {
    case DrumFeel::halfTime:
        return {{0.0, 4.0}};
    case DrumFeel::backbeat:
        return {{0.0, 1.5}, {1.5, 2.5}};
    case DrumFeel::fourOnTheFloor:
        return {{0.5, 0.35}, {1.5, 0.35}, {2.5, 0.35}, {3.5, 0.35}};
    }
    return {};
}

// The chord's notes voiced around middle C: root, third, fifth, octave.
std::array<int, 4> voicing(const SongMusic& music, const Chord& chord) {
    int root = music.tonic + chord.rootOffset;
    // Folds the root into 55 to 66. That is exactly twelve notes, so every pitch has one place
    // there: 50 becomes 62, and 67 becomes 55.
    while (root < 55) {
        root += 12;
    }
    while (root > 66) {
        root -= 12;
    }
    return {root, root + (chord.minor ? 3 : 4), root + 7, root + 12};
}

// An electric-piano-like tone, detuned slightly left against right for width.
void playNote(RenderedAudio& audio, double sampleRate, int64_t at, int64_t length, int note, double velocity) {
    constexpr std::array<double, 3> levels{1.0, 0.3, 0.08};
    constexpr std::array<double, 3> decays{1.8, 0.6, 0.3};
    constexpr std::array<double, 2> detune{0.9988, 1.0012};
    // Spreads notes by pitch class, from 0.325 for a C to 0.675 for a B. The cosine and sine gains
    // keep the summed power of both sides equal for any position.
    const double pan = 0.5 + 0.35 * (static_cast<double>(note % 12) / 11.0 - 0.5);
    const std::array<double, 2> sideGain{std::cos(pan * std::numbers::pi / 2), std::sin(pan * std::numbers::pi / 2)};
    const int64_t release = static_cast<int64_t>(0.05 * sampleRate);
    for (int side = 0; side < 2; ++side) {
        for (size_t harmonic = 0; harmonic < levels.size(); ++harmonic) {
            SineOscillator oscillator(midiFrequency(note) * static_cast<double>(harmonic + 1) * detune[side], sampleRate,
                                      0.3 * side);
            const double level = levels[harmonic] * sideGain[side] * velocity;
            // Runs past the note's length by a 50 ms release, in which the envelope falls linearly
            // to zero instead of stopping abruptly.
            for (int64_t i = 0; i < length + release; ++i) {
                const double t = i / sampleRate;
                double envelope = level * std::exp(-t / decays[harmonic]) * std::min(1.0, t / 0.003);
                if (i > length) {
                    envelope *= 1.0 - static_cast<double>(i - length) / static_cast<double>(release);
                }
                audio.add(at + i, side, oscillator.next() * envelope);
            }
        }
    }
}

} // namespace

RenderedAudio renderKeys(const SongMusic& music, int64_t sampleRate, int64_t frames) {
    RenderedAudio audio(2, frames);
    const MusicClock clock(music, sampleRate, frames);
    const auto rate = static_cast<double>(sampleRate);
    for (int bar = 0; bar < clock.barCount(); ++bar) {
        const std::array<int, 4> notes = voicing(music, clock.chordOfBar(bar));
        if (clock.isEnding(bar)) {
            const int64_t start = clock.frameOfBar(bar);
            for (int note : notes) {
                // The release falls beyond the last frame here and is dropped by add().
                playNote(audio, rate, start, frames - start, note, 0.9);
            }
            continue;
        }
        if (!clock.isGroove(bar)) {
            continue;
        }
        for (const ChordHit& hit : comping(music.feel)) {
            // The rhythms are written for four beats; in a bar of three the hit at 3.5 is skipped.
            if (hit.beat < music.beatsPerBar) {
                const int64_t start = clock.frameOfBar(bar, hit.beat);
                for (int note : notes) {
                    playNote(audio, rate, start, clock.frameOfBar(bar, hit.beat + hit.length) - start, note, 0.7);
                }
            }
        }
    }
    audio.normalizePeak(0.6);
    return audio;
}

} // namespace lumetra::showwriter
