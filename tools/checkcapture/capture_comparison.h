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
    // Recording frames that hold firstShowFrame and lastShowFrame.
    int64_t firstRecordedAt = 0;
    int64_t lastRecordedAt = 0;
    // Frames between the first and the last sounding frame that differ from
    // the expected mix (silence where sound was expected included).
    int64_t differingFrames = 0;
    // Of those, the frames the recording holds silent where the show sounds,
    // in one channel or both: lost quanta rather than wrong samples.
    int64_t silentFrames = 0;
    // Places where the recording, after quanta the audio server or the
    // recorder lost or added, holds the show bit-exactly again from a frame
    // after the last it held: the player stayed behind or went ahead of the
    // stalled server. A stretch of the show heard twice is never a resume.
    int64_t resumes = 0;
    // Show frames those resumes stepped over, never heard at all: with the
    // silent frames, what the recording lost of the show, frame for frame.
    int64_t skippedFrames = 0;

    // Show frames the recording did not hold in full: the most that quanta
    // the server reported lost can explain.
    [[nodiscard]] int64_t lostShowFrames() const { return silentFrames + skippedFrames; }
};

// The expected mix of the show from `firstFrame` on (two lanes per frame).
struct ExpectedMix {
    int64_t firstFrame = 0;
    StereoFrames samples;

    [[nodiscard]] int64_t endFrame() const { return firstFrame + int64_t(samples.size() / 2); }
};

// Finds where the first sounding frame of `recording` lies in the show (the
// match of 64 frames closest to `predictedShowFrame` when one is given, else
// the earliest) and follows it through the show from there on, counting
// the frames that differ and the resumes.
[[nodiscard]] RecordingComparison compareRecording(const StereoFrames& recording, const ExpectedMix& expected,
                                                   std::optional<int64_t> predictedShowFrame);

} // namespace lumetra::checkcapture
