// The show's timecode: where each frame lies (the rule), and the signal
// decoded with libltc's own decoder, which shares nothing with the encoder.
#include "package/show_timecode.h"
#include "package/timecode_signal.h"
#include "tools/checkcapture/timecode_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <iostream>
#include <cmath>
#include <vector>

namespace lumetra {
namespace {

using checkcapture::checkTimecode;
using checkcapture::decodeTimecode;

struct SongTiming {
    int64_t startFrame;
    int64_t endFrame;
    int64_t timecodeStartFrame;
};

ShowManifest manifestOf(int64_t rate, int64_t fps, const std::vector<SongTiming>& songs) {
    ShowManifest manifest;
    manifest.schema = 1;
    manifest.sampleRate = rate;
    manifest.timecodeFPS = fps;
    int64_t previousEnd = 0;
    for (size_t i = 0; i < songs.size(); ++i) {
        ShowManifest::Entry entry;
        entry.entry.id = std::to_string(i);
        entry.entry.overlapFrames = previousEnd - songs[i].startFrame;
        entry.entry.timecodeStartFrame = songs[i].timecodeStartFrame;
        entry.startFrame = songs[i].startFrame;
        entry.endFrame = songs[i].endFrame;
        previousEnd = songs[i].endFrame;
        manifest.setlist.push_back(entry);
    }
    return manifest;
}

constexpr int64_t hour = 3600;

// 48 kHz, 25 fps: three songs, each a new hour; the second starts on a
// frame boundary of the first, 1.48 s before it ends; the third starts
// 700 frames before a frame of the second would end, and cuts it short.
ShowManifest threeHours() {
    const int64_t r = 48000;
    return manifestOf(r, 25, {{0, 6 * r, 1 * hour * r},
                              {6 * r - 72000 + 960, 11 * r, 2 * hour * r},
                              {11 * r - 700, 14 * r, 3 * hour * r}});
}

std::vector<float> renderShow(TimecodeSignal& signal, int64_t frames, int64_t piece) {
    std::vector<float> samples(static_cast<size_t>(frames));
    const int64_t lane = 0;
    for (int64_t at = 0; at < frames; at += piece) {
        signal.render(at, std::min(piece, frames - at), samples.data() + at, 1, {&lane, 1});
    }
    return samples;
}

TEST(ShowTimecode, FramesAt44100And24AreTheRoundedMultiplesOf1837AndAHalf) {
    const ShowTimecode rule(manifestOf(44100, 24, {{0, 44100 * 3, 0}}));
    std::optional<ShowTimecode::Frame> frame = rule.frameAt(0);
    for (int64_t k = 0; k < 72; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(frame);
        // round(k × 1837.5), halves away from zero.
        EXPECT_EQ(frame->startFrame, (k * 3675 + 1) / 2);
        EXPECT_EQ(frame->length, k % 2 == 0 ? 1838 : 1837);
        EXPECT_EQ(frame->timecode.frames, k);
        EXPECT_EQ(rule.frameAt(frame->startFrame + frame->length - 1)->index, k);
        frame = rule.next(*frame);
    }
    EXPECT_FALSE(frame) << "three seconds hold exactly 72 frames";
}

TEST(ShowTimecode, TheLaterSongOwnsAnOverlapAndCutsTheFrameItInterrupts) {
    const ShowManifest manifest = threeHours();
    const ShowTimecode rule(manifest);
    const int64_t secondStart = manifest.setlist[1].startFrame;
    const ShowTimecode::Frame cut = *rule.frameAt(secondStart - 1);
    EXPECT_EQ(cut.song, 0);
    EXPECT_EQ(cut.timecode.text(), "01:00:04:12");  // 4.48 s into the first song
    EXPECT_TRUE(cut.whole());
    const ShowTimecode::Frame first = *rule.frameAt(secondStart);
    EXPECT_EQ(first.song, 1);
    EXPECT_EQ(first.startFrame, secondStart);
    EXPECT_EQ(first.timecode.text(), "02:00:00:00");
    // The third song starts 700 frames into a frame of the second.
    const ShowTimecode::Frame interrupted = *rule.frameAt(manifest.setlist[2].startFrame - 1);
    EXPECT_FALSE(interrupted.whole());
    EXPECT_EQ(interrupted.length, 1920 - 700);
    EXPECT_EQ(rule.lastOfSong(1).timecode, interrupted.timecode);
    EXPECT_EQ(rule.next(interrupted)->timecode.text(), "03:00:00:00");
    EXPECT_EQ(rule.lastOfSong(2).timecode.text(), "03:00:03:00");
    EXPECT_FALSE(rule.frameAt(-1));
    EXPECT_FALSE(rule.frameAt(14 * 48000));
}

TEST(ShowTimecode, StartTimecodeIsRoundedAndHoursWrapAt24) {
    struct Case {
        const char* name;
        int64_t timecodeStartFrame;
        const char* first;
    };
    const Case cases[] = {
        {"rounded down", 48000 * hour + 959, "01:00:00:00"},
        {"half a frame rounds up", 48000 * hour + 960, "01:00:00:01"},
        {"23:59:59:24 runs into the next day", 48000 * 24 * hour - 1920, "23:59:59:24"},
        {"25 hours", 48000 * 25 * hour, "01:00:00:00"},
        {"before midnight", -1920, "23:59:59:24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShowTimecode rule(manifestOf(48000, 25, {{0, 48000, c.timecodeStartFrame}}));
        EXPECT_EQ(rule.frameAt(0)->timecode.text(), c.first);
    }
    const ShowTimecode wrapping(manifestOf(48000, 25, {{0, 48000, 48000 * 24 * hour - 1920}}));
    EXPECT_EQ(wrapping.frameAt(1920)->timecode.text(), "00:00:00:00");
}

TEST(TimecodeSignal, FrameBitsCarryTheTimeTheSyncWordAndEvenParity) {
    for (const int64_t fps : {24, 25, 30}) {
        SCOPED_TRACE(fps);
        const TimecodeSignal signal(manifestOf(48000, fps, {{0, 48000, 0}}), 0.1);
        for (int64_t frames : {int64_t(0), int64_t(1), 13 * hour * fps + 37 * 60 * fps + 59 * fps + fps - 1}) {
            const std::array<bool, 80> bits = signal.frameBits(Timecode{frames, fps});
            const int ones = int(std::count(bits.begin(), bits.end(), true));
            EXPECT_EQ(ones % 2, 0) << "every frame must start at the same polarity";
            const bool sync[16] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
            for (int b = 0; b < 16; ++b) {
                EXPECT_EQ(bits[size_t(64 + b)], sync[b]) << "sync bit " << b;
            }
            EXPECT_FALSE(bits[10]) << "drop-frame flag";
        }
    }
}

// The whole show decoded: every whole frame with the rule's timecode at the
// rule's frame, nothing else, whatever the rate.
TEST(TimecodeSignal, LibltcDecodesEveryWholeFrameAtItsShowFrameAndNothingElse) {
    struct Case {
        const char* name;
        ShowManifest manifest;
    };
    const int64_t r44 = 44100;
    const Case cases[] = {
        {"48 kHz, 25 fps, three hours", threeHours()},
        {"48 kHz, 30 fps", manifestOf(48000, 30, {{0, 5 * 48000 + 333, 10 * hour * 48000},
                                                  {5 * 48000 + 333, 9 * 48000, 48000 * 37}})},
        {"44.1 kHz, 24 fps", manifestOf(r44, 24, {{0, 4 * r44, hour * r44}, {4 * r44 - 5000, 8 * r44, 2 * hour * r44}})},
        {"44.1 kHz, 30 fps", manifestOf(r44, 30, {{0, 3 * r44, 0}})},
        {"96 kHz, 25 fps", manifestOf(96000, 25, {{0, 3 * 96000, 5 * hour * 96000}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimecodeSignal signal(c.manifest, std::pow(10.0, -18.0 / 20.0));
        const int64_t frames = c.manifest.setlist.back().endFrame;
        // Silence before the show, as when a run arms.
        const int64_t lead = 4800;
        std::vector<float> recording(size_t(lead), 0.0f);
        const std::vector<float> show = renderShow(signal, frames, 1024);
        recording.insert(recording.end(), show.begin(), show.end());
        recording.resize(recording.size() + 4800, 0.0f);
        const auto decoded = decodeTimecode(recording.data(), int64_t(recording.size()), 1, 0,
                                            c.manifest.sampleRate / c.manifest.timecodeFPS);
        const auto check = checkTimecode(decoded, signal.timecode(), -lead, 0, frames);
        for (const std::string& fault : check.faults) {
            ADD_FAILURE() << fault;
        }
        EXPECT_GT(check.wholeFrames, 50);
        EXPECT_EQ(check.matchedFrames, check.wholeFrames);
        EXPECT_EQ(check.unexpectedFrames, 0) << "nothing but the rule's frames";
    }
}

TEST(TimecodeSignal, AnySpanComesOutTheSameAsTheShowFromTheTop) {
    TimecodeSignal top(threeHours(), 0.125);
    const int64_t frames = 14 * 48000;
    const std::vector<float> whole = renderShow(top, frames, 4096);
    // Pieces of odd lengths, in a fresh signal and out of order: a rewrite
    // after a follow, a run started inside a song.
    TimecodeSignal other(threeHours(), 0.125);
    const int64_t lane = 0;
    for (const int64_t from : {int64_t(6 * 48000 - 72000 + 17), int64_t(0), int64_t(11 * 48000 - 701), int64_t(5 * 48000)}) {
        for (const int64_t piece : {int64_t(1), int64_t(333), int64_t(1024)}) {
            std::vector<float> span(static_cast<size_t>(piece));
            other.render(from, piece, span.data(), 1, {&lane, 1});
            for (int64_t k = 0; k < piece; ++k) {
                ASSERT_EQ(std::bit_cast<uint32_t>(span[size_t(k)]), std::bit_cast<uint32_t>(whole[size_t(from + k)]))
                    << "show frame " << from + k;
            }
        }
    }
}

TEST(TimecodeSignal, PeakIsTheLevelAndEdgesRiseIn40Microseconds) {
    for (const int64_t rate : {int64_t(44100), int64_t(48000), int64_t(96000)}) {
        SCOPED_TRACE(rate);
        const double peak = std::pow(10.0, -18.0 / 20.0);
        TimecodeSignal signal(manifestOf(rate, 25, {{0, rate * 2, 0}}), peak);
        const std::vector<float> show = renderShow(signal, rate * 2, 1000);
        const float highest = *std::max_element(show.begin(), show.end());
        const float lowest = *std::min_element(show.begin(), show.end());
        EXPECT_NEAR(20 * std::log10(highest), -18.0, 0.01);
        EXPECT_NEAR(20 * std::log10(-lowest), -18.0, 0.01);
        // Rise times, 10 % to 90 % of the swing, with the crossings placed
        // between samples by linear interpolation.
        std::vector<double> rises;
        const double low = -0.8 * peak;
        const double high = 0.8 * peak;
        for (size_t n = size_t(rate / 25); n + 8 < show.size(); ++n) {
            if (show[n - 1] < low && show[n] >= low) {
                const double tLow = double(n - 1) + (low - show[n - 1]) / (show[n] - show[n - 1]);
                size_t m = n;
                while (show[m] < high) {
                    ++m;
                }
                const double tHigh = double(m - 1) + (high - show[m - 1]) / (show[m] - show[m - 1]);
                rises.push_back((tHigh - tLow) / double(rate));
            }
        }
        ASSERT_GT(rises.size(), 100u);
        double sum = 0;
        for (const double rise : rises) {
            EXPECT_GT(rise, 30e-6);
            EXPECT_LT(rise, 50e-6);
            sum += rise;
        }
        std::cout << "[ measured ] " << rate << " Hz: mean 10-90 % rise " << sum / double(rises.size()) * 1e6
                  << " us over " << rises.size() << " edges\n";
    }
}

} // namespace
} // namespace lumetra
