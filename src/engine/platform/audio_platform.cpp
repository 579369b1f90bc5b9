// The process's audio platform: the system's unless a test installed another.
#include "engine/platform/audio_platform.h"

#include <atomic>

namespace lumetra {
namespace {

// Set by use() before any stream is opened and read by every opening; the
// acquire/release pair hands over a fully constructed platform.
std::atomic<AudioPlatform*> installedPlatform{nullptr};

} // namespace

AudioPlatform& AudioPlatform::current() {
    AudioPlatform* platform = installedPlatform.load(std::memory_order_acquire);
    return platform != nullptr ? *platform : systemAudioPlatform();
}

void AudioPlatform::use(AudioPlatform* platform) {
    installedPlatform.store(platform, std::memory_order_release);
}

} // namespace lumetra
