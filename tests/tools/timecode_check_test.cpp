// The LTC check of lumetra-check-capture: a recording is placed on the show
// by its first decoded frame, and a lost stretch shows as missing frames.
#include "package/timecode_signal.h"
#include "tools/checkcapture/timecode_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumetra::checkcapture {
namespace {

ShowManifest twoSongs() {
    ShowManifest manifest;
    manifest.sampleRate = 48000;
    manifest.timecodeFPS = 30;
    for (int i = 0; i < 2; ++i) {
        ShowManifest::Entry entry;
        entry.startFrame = i * 3 * 48000;
        entry.endFrame = entry.startFrame + 3 * 48000;
        entry.entry.timecodeStartFrame = (i + 1) * 3600 * 48000;
        manifest.setlist.push_back(entry);
    }
    return manifest;
}

// Show frames [from, until) of the signal after `lead` samples of silence.
std::vector<float> recordingOf(TimecodeSignal& signal, int64_t from, int64_t until, int64_t lead) {
    std::vector<float> recording(static_cast<size_t>(lead + until - from), 0.0f);
    const int64_t lane = 0;
    signal.render(from, until - from, recording.data() + lead, 1, {&lane, 1});
    return recording;
}

TEST(TimecodeCheck, ARecordingIsPlacedByItsFirstFrameAndALostStretchShows) {
    TimecodeSignal signal(twoSongs(), 0.125);
    const int64_t from = 2 * 48000 + 777;  // inside a frame of the first song
    const int64_t until = 5 * 48000;
    const int64_t lead = 12345;
    std::vector<float> recording = recordingOf(signal, from, until, lead);
    const auto frames = int64_t(recording.size());

    const auto decoded = decodeTimecode(recording.data(), frames, 1, 0, 1600);
    const std::optional<int64_t> offset = alignTimecode(decoded, signal.timecode(), from);
    ASSERT_TRUE(offset.has_value());
    EXPECT_NEAR(double(*offset), double(from - lead), 2.0) << "the decoder's starts are within 2 samples";
    const TimecodeCheck whole = checkTimecode(decoded, signal.timecode(), *offset, from, until);
    EXPECT_TRUE(whole.faults.empty()) << whole.faults.front();
    EXPECT_EQ(whole.matchedFrames, whole.wholeFrames);
    EXPECT_EQ(whole.firstTimecode, "01:00:02:01");
    // The last frame ends with the recording: nothing completes its last bit.
    EXPECT_EQ(whole.lastTimecode, "02:00:01:28");

    // A quantum the recording lost: the frames it touches are missing.
    std::fill(recording.begin() + lead + 48000, recording.begin() + lead + 48000 + 1024, 0.0f);
    const auto damaged = decodeTimecode(recording.data(), frames, 1, 0, 1600);
    const TimecodeCheck check = checkTimecode(damaged, signal.timecode(), *offset, from, until);
    EXPECT_LT(check.matchedFrames, check.wholeFrames);
    EXPECT_FALSE(check.faults.empty());
}

} // namespace
} // namespace lumetra::checkcapture
