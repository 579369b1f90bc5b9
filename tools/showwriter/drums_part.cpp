/*
 * Synthesises a stereo drum track in memory, one bar at a time. The song's clock tells which bars
 * carry the groove, where sections start and where the ending begins, and from that a bar gets its
 * sixteenth-step pattern, a snare fill or a crash. Hits are added on top of what is already there,
 * so tails overlap freely and the level is set once at the end. Noise and velocity variation come
 * from one shared source, so adding, removing or reordering hits changes the ones after them.
 */
#include "tools/showwriter/demo_parts.h"

#include "tools/showwriter/synth_sources.h"

#include <cmath>
#include <numbers>

namespace lumetra::showwriter {

namespace {

// Gain per side, applied as a plain factor; the two values need not sum to 1.
struct Pan {
    double left;
    double right;
};

// Holds a reference to the audio, which must outlive the kit. The hit methods take a start frame
// and mix in from there.
class DrumKit {
public:
    DrumKit(RenderedAudio& audio, int64_t sampleRate, uint64_t seed)
        : audio_(audio), rate_(static_cast<double>(sampleRate)), noise_(seed) {}

    void kick(int64_t at, double velocity) {
        // Phase is accumulated because the pitch moves: it falls from 158 Hz at the start towards
        // 48 Hz, and computing sin(2 * pi * f * t) from the current frequency would bend the
        // sweep.
        double phase = 0.0;
        for (int64_t i = 0; i < seconds(0.45); ++i) {
            const double t = i / rate_;
            const double frequency = 48.0 + 110.0 * std::exp(-t / 0.035);
            phase += 2.0 * std::numbers::pi * frequency / rate_;
            // A 2 ms ramp from zero avoids a click at the start; at 48000 Hz it lasts 96 frames.
            const double attack = std::min(1.0, t / 0.002);
            put(at + i, std::sin(phase) * attack * std::exp(-t / 0.28) * velocity, {1.0, 1.0});
        }
    }

    void snare(int64_t at, double velocity) {
        SineOscillator body(190.0, rate_);
        double previous = 0.0;
        for (int64_t i = 0; i < seconds(0.28); ++i) {
            const double t = i / rate_;
            const double white = noise_.next();
            const double bright = white - 0.6 * previous; // tilt the noise towards the top
            previous = white;
            const double value = 0.55 * bright * std::exp(-t / 0.075) + 0.5 * body.next() * std::exp(-t / 0.05);
            put(at + i, value * velocity, {0.58, 0.48});
        }
    }

    void hat(int64_t at, double velocity, bool open) {
        // The decay and the loop length below belong together: a closed hat runs for 0.09 s, five
        // times its 0.018 s decay, so it has fallen to under 1% when it is cut off.
        const double decay = open ? 0.11 : 0.018;
        double previous = 0.0;
        for (int64_t i = 0; i < seconds(open ? 0.45 : 0.09); ++i) {
            const double t = i / rate_;
            const double white = noise_.next();
            const double high = white - previous; // first difference: a high-pass
            previous = white;
            put(at + i, 0.22 * high * std::exp(-t / decay) * velocity, {0.38, 0.62});
        }
    }

    void crash(int64_t at, double velocity) {
        // Separate noise per side makes the cymbal wide.
        double previousLeft = 0.0;
        double previousRight = 0.0;
        for (int64_t i = 0; i < seconds(1.8); ++i) {
            const double t = i / rate_;
            const double envelope = 0.2 * std::exp(-t / 0.55) * velocity * std::min(1.0, t / 0.001);
            // Left is drawn before right from the same source; swapping the two lines would change
            // the rendered audio.
            const double left = noise_.next();
            const double right = noise_.next();
            audio_.add(at + i, 0, (left - previousLeft) * envelope);
            audio_.add(at + i, 1, (right - previousRight) * envelope);
            previousLeft = left;
            previousRight = right;
        }
    }

    // A slight, repeatable variation of each hit's strength.
    double humanise(double velocity) { return velocity * (0.92 + 0.08 * noise_.next()); }

private:
    // Converts to whole frames, dropping the fraction.
    int64_t seconds(double duration) const { return static_cast<int64_t>(duration * rate_); }

    // Needs no bounds check, since RenderedAudio::add drops frames outside the audio. A hit near
    // the end is simply cut off.
    void put(int64_t frame, double value, Pan pan) {
        audio_.add(frame, 0, value * pan.left);
        audio_.add(frame, 1, value * pan.right);
    }

    RenderedAudio& audio_;
    double rate_;
    NoiseSource noise_;
};

void playGrooveBar(DrumKit& kit, const MusicClock& clock, const SongMusic& music, int bar, bool fillAfter) {
    const int sixteenths = music.beatsPerBar * 4;
    // A step is a quarter of a beat, so step 10 lands on beat 2.5, counted from 0.
    auto at = [&](int sixteenth) { return clock.frameOfBar(bar, sixteenth / 4.0); };
    for (int step = 0; step < sixteenths; ++step) {
        const int beat = step / 4;
        const bool onBeat = step % 4 == 0;
        const bool onEighth = step % 2 == 0;
        // The fill takes the last beat: steps 12 to 15 in a bar of four.
        const bool inFill = fillAfter && beat == music.beatsPerBar - 1;
        switch (music.feel) {
        case DrumFeel::halfTime:
            if (step == 0 || step == 10) {
                kit.kick(at(step), kit.humanise(0.95));
            }
            if (step == sixteenths / 2) {
                kit.snare(at(step), kit.humanise(1.0));
            }
            if (onEighth) {
                kit.hat(at(step), kit.humanise(onBeat ? 0.9 : 0.6), false);
            }
            break;
        case DrumFeel::backbeat:
            if ((onBeat && beat % 2 == 0) || step == 10) {
                kit.kick(at(step), kit.humanise(0.95));
            }
            if (onBeat && beat % 2 == 1 && !inFill) {
                kit.snare(at(step), kit.humanise(1.0));
            }
            if (onEighth) {
                kit.hat(at(step), kit.humanise(onBeat ? 0.9 : 0.65), false);
            }
            break;
        case DrumFeel::fourOnTheFloor:
            if (onBeat) {
                kit.kick(at(step), kit.humanise(1.0));
            }
            if (onBeat && beat % 2 == 1 && !inFill) {
                kit.snare(at(step), kit.humanise(0.95));
            }
            kit.hat(at(step), kit.humanise(step % 4 == 2 ? 0.8 : 0.45), step % 4 == 2);
            break;
        }
        // The fill gets louder step by step: 0.55, 0.67, 0.79, 0.91 before variation. The two
        // patterns with a backbeat leave out their own snare here so that it doesn't double the
        // fill.
        if (inFill) {
            kit.snare(at(step), kit.humanise(0.55 + 0.12 * (step % 4)));
        }
    }
}

} // namespace

RenderedAudio renderDrums(const SongMusic& music, int64_t sampleRate, int64_t frames) {
    RenderedAudio audio(2, frames);
    // The guide part adds 4 where this adds 1, so the two parts of one song start from different
    // seeds.
    DrumKit kit(audio, sampleRate, music.seed * 1000 + 1);
    const MusicClock clock(music, sampleRate, frames);
    for (int bar = 0; bar < clock.barCount(); ++bar) {
        if (clock.isGroove(bar)) {
            // Looks one bar ahead, because the fill has to lead into the new section or the
            // ending.
            const bool fillAfter = clock.sectionStartingAt(bar + 1) != nullptr || clock.isEnding(bar + 1);
            playGrooveBar(kit, clock, music, bar, fillAfter);
        }
        // Crashes mark the first bar of a section and the first ending bar only; later ending bars
        // stay silent.
        if ((clock.isGroove(bar) && clock.sectionStartingAt(bar)) || (clock.isEnding(bar) && !clock.isEnding(bar - 1))) {
            kit.crash(clock.frameOfBar(bar), 1.0);
            if (clock.isEnding(bar)) {
                kit.kick(clock.frameOfBar(bar), 1.0); // the closing hit
            }
        }
    }
    audio.normalizePeak(0.8);
    return audio;
}

} // namespace lumetra::showwriter
