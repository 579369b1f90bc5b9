/*
 * Stores mixed audio as interleaved floats and wraps a render function as a signal. The wrapper
 * renders the whole buffer at the first read, and later reads only look samples up.
 */
#include "tools/showwriter/rendered_audio.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace lumetra::showwriter {

RenderedAudio::RenderedAudio(int channels, int64_t frames)
    : channels(channels), frames(frames), samples(static_cast<size_t>(channels * frames), 0.0f) {}

void RenderedAudio::add(int64_t frame, int channel, double value) {
    if (frame >= 0 && frame < frames) {
        // With two channels, frame 10 of channel 1 is element 21. Only the frame is checked, so
        // the caller must pass a valid channel.
        samples[static_cast<size_t>(frame * channels + channel)] += static_cast<float>(value);
    }
}

double RenderedAudio::at(int64_t frame, int channel) const {
    if (frame < 0 || frame >= frames || channel < 0 || channel >= channels) {
        return 0.0;
    }
    return samples[static_cast<size_t>(frame * channels + channel)];
}

void RenderedAudio::normalizePeak(double peak) {
    float largest = 0.0f;
    for (float sample : samples) {
        largest = std::max(largest, std::fabs(sample));
    }
    // Silence has no peak to scale by; going on would divide by zero.
    if (largest == 0.0f) {
        return;
    }
    const double scale = peak / largest;
    for (float& sample : samples) {
        sample = static_cast<float>(sample * scale);
    }
}

Signal renderedSignal(std::function<RenderedAudio()> render) {
    struct Lazy {
        std::once_flag once;
        std::function<RenderedAudio()> render;
        std::unique_ptr<RenderedAudio> audio;
    };
    // Shared ownership lets copies of the signal use the same buffer and flag.
    auto lazy = std::make_shared<Lazy>();
    lazy->render = std::move(render);
    return [lazy](int64_t frame, int channel) {
        std::call_once(lazy->once, [&] {
            lazy->audio = std::make_unique<RenderedAudio>(lazy->render());
            // Frees whatever the function captured. If rendering throws, this isn't reached and
            // the next read tries again.
            lazy->render = nullptr;
        });
        return lazy->audio->at(frame, channel);
    };
}

} // namespace lumetra::showwriter
