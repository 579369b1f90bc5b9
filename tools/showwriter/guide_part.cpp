/*
 * Renders a mono guide track of spoken count-in numbers and warning beeps. Bars of the count-in
 * get one synthetic word per beat, and a bar where a section starts gets that section's number of
 * beeps, whether or not it is also counted in. A word is filtered noise followed by a sawtooth run
 * through three moving resonators. Everything is mixed into one buffer and scaled at the end, so
 * the weights inside matter only relative to each other.
 */
#include "tools/showwriter/demo_parts.h"

#include "tools/showwriter/synth_sources.h"

#include <array>
#include <cmath>
#include <numbers>

namespace lumetra::showwriter {

namespace {

// Three formant frequencies of a vowel, in Hz.
using Formants = std::array<double, 3>;

// A spoken number: an optional hiss for its consonant, then a voiced vowel
// gliding from one set of formants to another.
struct SpokenWord {
    double hissSeconds;
    double hissCentre;
    Formants from;
    Formants to;
};

// The index is the beat counted from 0, so the order of the rows is the spoken order. Rows with a
// zero hiss length start directly with the vowel.
const std::array<SpokenWord, 8>& numbers() {
    static const std::array<SpokenWord, 8> words{{
        {0.0, 0.0, {300, 700, 2200}, {640, 1190, 2390}},      // one
        {0.018, 4000, {300, 870, 2240}, {300, 870, 2240}},    // two
        {0.06, 6000, {310, 1300, 1600}, {270, 2290, 3010}},   // three
        {0.07, 5000, {570, 840, 2410}, {450, 1000, 2300}},    // four
        {0.07, 5000, {730, 1090, 2440}, {270, 2290, 3010}},   // five
        {0.08, 7000, {390, 1990, 2550}, {390, 1990, 2550}},   // six
        {0.08, 7000, {530, 1840, 2480}, {530, 1840, 2480}},   // seven
        {0.0, 0.0, {530, 1840, 2480}, {270, 2290, 3010}},     // eight
    }};
    return words;
}

void speak(RenderedAudio& audio, double sampleRate, int64_t at, const SpokenWord& word, double vowelSeconds,
           NoiseSource& noise) {
    const auto hissFrames = static_cast<int64_t>(word.hissSeconds * sampleRate);
    Resonator hissFilter(2500.0, sampleRate);
    // With a hiss length of 0 this loop doesn't run, which also keeps the division by hissSeconds
    // below from being reached.
    for (int64_t i = 0; i < hissFrames; ++i) {
        const double t = i / sampleRate;
        // Half a sine wave: silent at both ends, loudest in the middle.
        const double envelope = std::sin(std::numbers::pi * t / word.hissSeconds);
        audio.add(at + i, 0, 0.5 * hissFilter.process(noise.next(), word.hissCentre) * envelope);
    }

    constexpr std::array<double, 3> bandwidths{80.0, 100.0, 140.0};
    constexpr std::array<double, 3> weights{1.0, 0.7, 0.35};
    std::array<Resonator, 3> formants{Resonator(bandwidths[0], sampleRate), Resonator(bandwidths[1], sampleRate),
                                      Resonator(bandwidths[2], sampleRate)};
    const auto vowelFrames = static_cast<int64_t>(vowelSeconds * sampleRate);
    double phase = 0.0;
    for (int64_t i = 0; i < vowelFrames; ++i) {
        const double progress = static_cast<double>(i) / static_cast<double>(vowelFrames);
        const double t = i / sampleRate;
        // A falling pitch, as a word spoken with emphasis.
        phase += (150.0 - 35.0 * progress) / sampleRate;
        // Phase counts cycles, not radians. Keeping it in [0, 1) makes the next line a sawtooth
        // between -1 and 1, while the pitch falls from 150 Hz to 115 Hz.
        phase -= std::floor(phase);
        const double source = 2.0 * phase - 1.0;
        double value = 0.0;
        for (size_t f = 0; f < formants.size(); ++f) {
            // Moves in a straight line over the vowel: the first formant of "one" goes from 300 to
            // 640 Hz and passes 470 Hz halfway.
            const double centre = word.from[f] + (word.to[f] - word.from[f]) * progress;
            value += weights[f] * formants[f].process(source, centre);
        }
        // Fades in over 15 ms and out over the last 50 ms, so the vowel neither starts nor stops
        // with a click.
        const double envelope = std::min(1.0, t / 0.015) * std::min(1.0, (vowelSeconds - t) / 0.05);
        audio.add(at + hissFrames + i, 0, value * envelope);
    }
}

// `count` short rising beeps an eighth note apart.
void beeps(RenderedAudio& audio, double sampleRate, const MusicClock& clock, int bar, int count) {
    for (int beep = 0; beep < count; ++beep) {
        const int64_t start = clock.frameOfBar(bar, beep * 0.5);
        // Each beep is four semitones above the one before: notes 83, 87, 91 and so on.
        SineOscillator tone(midiFrequency(83 + 4 * beep), sampleRate);
        const auto length = static_cast<int64_t>(0.09 * sampleRate);
        for (int64_t i = 0; i < length; ++i) {
            const double t = i / sampleRate;
            const double envelope = std::min(1.0, t / 0.004) * std::min(1.0, (0.09 - t) / 0.01);
            audio.add(start + i, 0, 0.25 * tone.next() * envelope);
        }
    }
}

} // namespace

RenderedAudio renderGuide(const SongMusic& music, int64_t sampleRate, int64_t frames) {
    RenderedAudio audio(1, frames);
    const MusicClock clock(music, sampleRate, frames);
    const auto rate = static_cast<double>(sampleRate);
    NoiseSource noise(music.seed * 1000 + 4);
    // Keeps a word shorter than its beat. A beat of 0.5 s would allow 0.275 s and is capped at
    // 0.24 s; a beat of 0.4 s gives 0.22 s.
    const double vowelSeconds = std::min(0.24, 0.55 * clock.framesPerBeat() / rate);
    for (int bar = 0; bar < clock.barCount(); ++bar) {
        if (clock.isCountIn(bar)) {
            for (int beat = 0; beat < music.beatsPerBar; ++beat) {
                // Bars of more than eight beats start again at "one".
                const SpokenWord& word = numbers()[static_cast<size_t>(beat) % numbers().size()];
                speak(audio, rate, clock.frameOfBar(bar, beat), word, vowelSeconds, noise);
            }
        }
        if (const SectionStart* section = clock.sectionStartingAt(bar)) {
            beeps(audio, rate, clock, bar, section->cueBeeps);
        }
    }
    audio.normalizePeak(0.7);
    return audio;
}

} // namespace lumetra::showwriter
