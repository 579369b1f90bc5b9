// The checker the audio tests judge their recordings with, against
// synthetic recordings of every shape a stalled real-time thread leaves and
// of every fault it must never let pass: doubled, lost, reordered audio.
#include "support/show_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumetra {
namespace {

using namespace lumetra::testing;

constexpr int64_t showFrames = 40'000;
constexpr int64_t quantum = loopbackQuantumFrames;

// A show whose every frame differs from every other, in both channels.
Frames syntheticShow() {
    Frames show(size_t(showFrames) * 2);
    for (int64_t f = 0; f < showFrames; ++f) {
        show[size_t(f) * 2] = float(f + 1) / 65536.0f;
        show[size_t(f) * 2 + 1] = -float(f + 1) / 131072.0f;
    }
    return show;
}

// Builds a recording piece by piece: stretches of the show, silence, or
// frames made channel by channel.
class Recording {
public:
    explicit Recording(const Frames& show) : show_(show) {}

    Recording& show(int64_t from, int64_t until) {
        for (int64_t f = from; f < until; ++f) {
            frames_.push_back(show_[size_t(f) * 2]);
            frames_.push_back(show_[size_t(f) * 2 + 1]);
        }
        return *this;
    }
    Recording& silence(int64_t count) {
        frames_.insert(frames_.end(), size_t(count) * 2, 0.0f);
        return *this;
    }
    // `count` frames whose channel c holds show frame channelFrame(c, i), or
    // silence where that is absent.
    Recording& perChannel(int64_t count, const std::function<std::optional<int64_t>(int, int64_t)>& channelFrame) {
        for (int64_t i = 0; i < count; ++i) {
            for (int c = 0; c < 2; ++c) {
                const auto f = channelFrame(c, i);
                frames_.push_back(f ? show_[size_t(*f) * 2 + size_t(c)] : 0.0f);
            }
        }
        return *this;
    }
    [[nodiscard]] const Frames& frames() const { return frames_; }

private:
    const Frames& show_;
    Frames frames_;
};

TEST(FollowShow, StepsOverWhatTheServerReportedLostAndNeverOverDoubledSkippedOrReorderedAudio) {
    const Frames show = syntheticShow();
    constexpr int64_t lead = 300;  // silence before the show starts
    struct Case {
        const char* name;
        std::function<void(Recording&)> record;  // after the lead
        int64_t reportedLost;
        FollowEnd end;
        int64_t showFrame;   // where following stops
        int gaps;
        int64_t lostFrames;
    };
    const Case cases[] = {
        {"exact", [](Recording& r) { r.show(0, showFrames); }, 0, FollowEnd::complete, showFrames, 0, 0},
        {"exact, then the recording ends early", [](Recording& r) { r.show(0, 30'000); }, 0, FollowEnd::recordingEnded,
         30'000, 0, 0},
        {"a silent gap of the reported length",
         [](Recording& r) { r.show(0, 5000).silence(quantum).show(5000 + quantum, showFrames); }, quantum,
         FollowEnd::complete, showFrames, 1, quantum},
        {"a silent gap one frame longer than reported",
         [](Recording& r) { r.show(0, 5000).silence(quantum + 1).show(5001 + quantum, showFrames); }, quantum,
         FollowEnd::lostBeyondReport, 5000, 0, 0},
        {"a silent gap ending at another frame in each channel",
         [](Recording& r) {
             r.show(0, 5000)
                 .perChannel(600,
                             [](int c, int64_t i) -> std::optional<int64_t> {
                                 const int64_t silentUntil = c == 0 ? 500 : 600;
                                 const int64_t silentFrom = c == 0 ? 0 : 10;
                                 if (i >= silentFrom && i < silentUntil) return std::nullopt;
                                 return 5000 + i;
                             })
                 .show(5600, showFrames);
         },
         600, FollowEnd::complete, showFrames, 1, 600},
        {"a capture that lost a quantum of the show",
         [](Recording& r) { r.show(0, 8000).show(8000 + quantum, showFrames); }, quantum, FollowEnd::complete,
         showFrames, 1, quantum},
        {"silence, then the show a quantum later still",
         [](Recording& r) { r.show(0, 8000).silence(quantum).show(8000 + 2 * quantum, showFrames); }, 2 * quantum,
         FollowEnd::complete, showFrames, 1, 2 * quantum},
        {"two gaps, each within the report, together beyond it",
         [](Recording& r) {
             r.show(0, 4000).silence(quantum).show(4000 + quantum, 9000).silence(quantum).show(9000 + quantum,
                                                                                           showFrames);
         },
         quantum + 100, FollowEnd::lostBeyondReport, 9000, 1, quantum},
        {"two gaps within the report together",
         [](Recording& r) {
             r.show(0, 4000).silence(quantum).show(4000 + quantum, 9000).silence(quantum).show(9000 + quantum,
                                                                                           showFrames);
         },
         2 * quantum, FollowEnd::complete, showFrames, 2, 2 * quantum},
        {"15 quanta of the show lost as one gap, one reported",
         [](Recording& r) { r.show(0, 8000).show(8000 + 15 * quantum, showFrames); }, quantum,
         FollowEnd::lostBeyondReport, 8000, 0, 0},
        {"8000 frames heard twice after one silent frame",
         [](Recording& r) { r.show(0, 10'000).silence(1).show(2000, showFrames); }, 1'000'000, FollowEnd::wrong,
         10'000, 0, 0},
        {"8000 frames heard twice without a silent frame",
         [](Recording& r) { r.show(0, 10'000).show(2000, showFrames); }, 1'000'000, FollowEnd::wrong, 10'000, 0, 0},
        {"a resume at an earlier frame after a silent gap",
         [](Recording& r) { r.show(0, 6000).silence(500).show(5800, showFrames); }, 1'000'000, FollowEnd::wrong, 6000,
         0, 0},
        {"the show played again a frame late, behind one silent frame",
         [](Recording& r) { r.show(0, 6000).silence(1).show(6000, showFrames); }, 1'000'000, FollowEnd::wrong, 6000,
         0, 0},
        {"a gap holding one channel at the alignment before it and the other at the one after",
         [](Recording& r) {
             r.show(0, 5000)
                 .perChannel(100, [](int c, int64_t i) -> std::optional<int64_t> { return 5000 + i + (c == 0 ? 0 : 300); })
                 .show(5400, showFrames);
         },
         1'000'000, FollowEnd::wrong, 5000, 0, 0},
        {"a gap going back to the alignment before it",
         [](Recording& r) {
             r.show(0, 5000)
                 .perChannel(150,
                             [](int c, int64_t i) -> std::optional<int64_t> {
                                 if (c == 1) return std::nullopt;
                                 return 5000 + i + (i >= 50 && i < 100 ? 300 : 0);
                             })
                 .show(5450, showFrames);
         },
         1'000'000, FollowEnd::wrong, 5000, 0, 0},
        {"frames swapped in place",
         [](Recording& r) { r.show(0, 7000).show(7001, 7002).show(7000, 7001).show(7002, showFrames); }, 1'000'000,
         FollowEnd::wrong, 7000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording recording(show);
        recording.silence(lead);
        c.record(recording);
        const FollowedShow followed = followShow(recording.frames(), lead, show, 0, showFrames, c.reportedLost);
        EXPECT_EQ(followed.end, c.end);
        EXPECT_EQ(followed.showFrame, c.showFrame);
        EXPECT_EQ(followed.gaps, c.gaps);
        EXPECT_EQ(followed.lostFrames, c.lostFrames);
    }
}

} // namespace
} // namespace lumetra
