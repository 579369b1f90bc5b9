#include "tools/showwriter/demo_parts.h"

#include "tools/showwriter/synth_sources.h"

#include <cmath>

namespace lumetra::showwriter {

RenderedAudio renderClick(const SongMusic& music, int64_t sampleRate, int64_t frames) {
    RenderedAudio audio(1, frames);
    const MusicClock clock(music, sampleRate, frames);
    const auto rate = static_cast<double>(sampleRate);
    const auto length = static_cast<int64_t>(0.03 * rate);
    for (int bar = 0; bar < clock.barCount(); ++bar) {
        for (int beat = 0; beat < music.beatsPerBar; ++beat) {
            const bool downbeat = beat == 0;
            SineOscillator tone(downbeat ? 1500.0 : 1000.0, rate);
            const double level = downbeat ? 1.0 : 0.55;
            const int64_t start = clock.frameOfBar(bar, beat);
            for (int64_t i = 0; i < length; ++i) {
                const double t = i / rate;
                audio.add(start + i, 0, level * tone.next() * std::exp(-t / 0.008) * std::min(1.0, t / 0.0005));
            }
        }
    }
    audio.normalizePeak(0.8);
    return audio;
}

} // namespace lumetra::showwriter
