/*
 * Maps beats and bars of one song to sample frames and sorts its bars into count-in, groove and
 * ending; the clock keeps a reference to the SongMusic, which must therefore outlive it.
 */
#include "tools/showwriter/song_music.h"

#include <cmath>

namespace lumetra::showwriter {

MusicClock::MusicClock(const SongMusic& music, int64_t sampleRate, int64_t frames)
    : music_(music), framesPerBeat_(static_cast<double>(sampleRate) * 60.0 / music.tempoBPM) {
    const double framesPerBar = framesPerBeat_ * music.beatsPerBar;
    // A partial last bar counts: at 48000 Hz, 120 BPM and 4 beats a bar lasts 96000 frames, so
    // 200000 frames give 3 bars.
    barCount_ = static_cast<int>(std::ceil(static_cast<double>(frames) / framesPerBar));
}

int64_t MusicClock::frameOfBeat(double beat) const {
    // Rounds from the absolute position, so rounding errors do not add up over the song.
    return std::llround(beat * framesPerBeat_);
}

int64_t MusicClock::frameOfBar(int bar, double beatInBar) const {
    return frameOfBeat(bar * music_.beatsPerBar + beatInBar);
}

bool MusicClock::isCountIn(int bar) const {
    return bar < music_.countInBars;
}

bool MusicClock::isEnding(int bar) const {
    return !isCountIn(bar) && bar >= barCount_ - music_.endingBars;
}

bool MusicClock::isGroove(int bar) const {
    return !isCountIn(bar) && !isEnding(bar) && bar < barCount_;
}

Chord MusicClock::chordOfBar(int bar) const {
    if (music_.progression.empty() || isEnding(bar)) {
        return music_.progression.empty() ? Chord{} : music_.progression.front();
    }
    // Count-in bars clamp to the first chord; with one count-in bar and four chords, bar 6 gives
    // index 5, the second chord.
    const int index = std::max(0, bar - music_.countInBars);
    return music_.progression[static_cast<size_t>(index) % music_.progression.size()];
}

const SectionStart* MusicClock::sectionStartingAt(int bar) const {
    for (const SectionStart& section : music_.sections) {
        if (section.bar == bar) {
            return &section;
        }
    }
    return nullptr;
}

} // namespace lumetra::showwriter
