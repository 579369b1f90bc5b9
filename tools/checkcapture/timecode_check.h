#pragma once

#include "package/show_timecode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::checkcapture {

// One frame libltc's decoder found in a recording.
struct DecodedTimecode {
    std::string text;       // "HH:MM:SS:FF"
    int64_t firstSample = 0;  // where the decoder says the frame began, in the recording
    int64_t lastSample = 0;
    bool dropFrame = false;
    uint32_t userBits = 0;
    double volumeDB = 0;  // the decoder's peak-to-peak level of the frame, dBFS
};

// Decodes one channel of an interleaved float recording (`channels` samples
// per frame) with libltc's decoder, fed in pieces of 1024 samples as a
// receiver would be. `samplesPerFrame` is the decoder's first guess.
[[nodiscard]] std::vector<DecodedTimecode> decodeTimecode(const float* samples, int64_t frames, int64_t channels,
                                                          int64_t channel, int64_t samplesPerFrame);

// How a decoded recording compares with the show's timecode rule, with the
// recording's frame r holding show frame r + offset.
struct TimecodeCheck {
    int64_t wholeFrames = 0;     // whole rule frames lying inside the recording, their last bit completed in it
    int64_t decodedFrames = 0;   // decoded frames
    int64_t unexpectedFrames = 0;  // decoded where the rule has no whole frame, or with another timecode
    int64_t matchedFrames = 0;   // of those, decoded with the rule's timecode within 2 samples of its frame
    std::vector<std::string> faults;  // the first few differences, readable
    std::string firstTimecode;   // of the first and last matched frame
    std::string lastTimecode;
};

// Every whole frame of `rule` lying in show frames [from, until) (and
// completed in them) must be decoded with its timecode and start within 2
// samples of its show frame; nothing else may be decoded: each decoded
// frame that is not a whole frame of the rule there is a fault.
[[nodiscard]] TimecodeCheck checkTimecode(const std::vector<DecodedTimecode>& decoded, const ShowTimecode& rule,
                                          int64_t offset, int64_t from, int64_t until);

// The offset (show frame − recording frame) at which the first decoded frame
// lies where the rule puts its timecode, searching the rule from show frame
// `notBefore` on; absent when nothing was decoded or the rule has no frame
// with that timecode.
[[nodiscard]] std::optional<int64_t> alignTimecode(const std::vector<DecodedTimecode>& decoded,
                                                   const ShowTimecode& rule, int64_t notBefore);

} // namespace lumetra::checkcapture
