#pragma once

#include "tools/showwriter/signal.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace lumetra::showwriter {

// Synthesised audio held in memory, frame-interleaved.
struct RenderedAudio {
    RenderedAudio(int channels, int64_t frames);

    // Mixes `value` into one sample; frames outside the audio are dropped.
    void add(int64_t frame, int channel, double value);
    [[nodiscard]] double at(int64_t frame, int channel) const;
    // Scales everything so that the largest magnitude is `peak` (silence stays silent).
    void normalizePeak(double peak);

    int channels;
    int64_t frames;
    std::vector<float> samples;
};

// A signal that renders its audio on first use (once, even across threads) and
// then reads from it; reading outside the audio gives 0.
[[nodiscard]] Signal renderedSignal(std::function<RenderedAudio()> render);

} // namespace lumetra::showwriter
