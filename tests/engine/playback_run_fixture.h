// What the playback run and report tests share: one written test show, fake
// devices, and rendering an output of a run at chosen ring frames.
#pragma once

#include "engine/core/show_engine.h"
#include "engine/platform/output_device.h"
#include "engine/playback_run.h"
#include "package/playback_timeline.h"
#include "support/fake_audio_platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace lumetra::testing {

inline constexpr int64_t showRate = 48000;
inline constexpr uint32_t bufferFrames = 480;

// An eight-second show: a stereo FOH stem on ports 1-2 and the click on
// port 3, so lanes 0-2 are the ports and lanes 3-4 the FOH preview.
const PlaybackTimeline& testShow();

OutputDevice outputDevice(uint32_t id, const std::string& name, int64_t channels);

// Host time at which ring frame `frame` of `ring` is presented.
uint64_t hostTimeOfFrame(const ShowRing* ring, int64_t frame);
// The ring frame presented now.
int64_t ringFrameNow(const ShowRing* ring);
// Sleeps until the ring's position reaches `frame`.
void waitForRingFrame(const ShowRing* ring, int64_t frame);

// Calls the output's render proc for one interleaved buffer of `frames`
// frames presented at `hostTime`; returns the samples it produced.
std::vector<float> renderAt(const FakeOutputStream& stream, uint64_t hostTime, uint32_t frames = bufferFrames);

// A fake platform with devices 11 "Desk A" and 12 "Desk B" installed for
// the test, and the messages of failures in both languages.
class PlaybackRunTest : public ::testing::Test {
protected:
    PlaybackRunTest();

    FakeAudioPlatform platform;
    ScopedAudioPlatform installed{platform};
    OutputDevice deskA = outputDevice(11, "Desk A", 3);
    OutputDevice deskB = outputDevice(12, "Desk B", 3);
};

// The English and the Chinese message of what `action` throws ("no error"
// when it does not).
std::pair<std::string, std::string> messages(const std::function<void()>& action);

} // namespace lumetra::testing
