#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace lumetra::checkcapture {

// Two interleaved channels per frame.
using StereoFrames = std::vector<float>;

// What one recording holds, compared with the show's expected mix.
struct RecordingComparison {
    int64_t framesRecorded = 0;
    // Show frames of the first and last recorded sounding frames; absent when
    // nothing of the show was recognised.
    std::optional<int64_t> firstShowFrame;
    std::optional<int64_t> lastShowFrame;
    // Recording frame that holds firstShowFrame.
    int64_t firstRecordedAt = 0;
    // Frames between the first and the last sounding frame that differ from
    // the expected mix (silence where sound was expected included).
    int64_t differingFrames = 0;
    // Of those, the frames the recording holds silent where the show sounds,
    // in one channel or both: lost quanta rather than wrong samples.
    int64_t silentFrames = 0;
};

// The expected mix of the show from `firstFrame` on (two lanes per frame).
struct ExpectedMix {
    int64_t firstFrame = 0;
    StereoFrames samples;

    [[nodiscard]] int64_t endFrame() const { return firstFrame + int64_t(samples.size() / 2); }
};

// Finds where the first sounding frame of `recording` lies in the show (the
// match of 64 frames closest to `predictedShowFrame` when one is given, else
// the earliest) and counts the frames that differ from there on.
[[nodiscard]] RecordingComparison compareRecording(const StereoFrames& recording, const ExpectedMix& expected,
                                                   std::optional<int64_t> predictedShowFrame);

} // namespace lumetra::checkcapture
