// The playback run against the scripted audio platform: construction checks,
// routing, the pre-fill, arming, the audible-output operations and teardown.
#include "engine/playback_run_fixture.h"
#include "engine/core/show_ring_layout.h"

#include "package/timeline_reader.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <thread>

namespace lumetra::testing {
namespace {

using namespace std::chrono_literals;

// Seconds on the realtime clock, the clock on which a run takes its start time. A double near
// 1.8e9 still moves in steps of about 0.24 µs, far finer than one frame at 48 kHz (20.8 µs).
double wallNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

int64_t frames() { return testShow().frames(); }

// One construction that must be refused, with the exact text expected in each language. The start
// is kept as an offset because a wall time fixed when the table is built would have aged by the
// time the later rows run.
struct Refusal {
    const char* name;
    std::vector<OutputDevice> devices;
    RouteMode mode = RouteMode::patch;
    double gainDB = -36;
    int64_t from = 0;
    std::optional<double> startInSeconds;  // from now, on the wall clock
    const char* english;
    const char* chinese;
};

TEST_F(PlaybackRunTest, ConstructionChecksDecideInOrderWithBothLanguages) {
    OutputDevice slow = outputDevice(12, "Desk B", 3);
    slow.rate = 44100;
    OutputDevice integer = outputDevice(12, "Desk B", 3);
    integer.playable = false;
    OutputDevice narrow = outputDevice(12, "Desk B", 2);
    OutputDevice mono = outputDevice(12, "Desk B", 1);
    OutputDevice wide = outputDevice(12, "Desk B", 257);
    const char* devicesEN = "Choose one or two separate audio devices.";
    const char* devicesZH = "請選一到兩個獨立的音訊裝置。";
    const char* startEN = "The start position is outside the setlist.";
    const char* startZH = "起播位置不在歌單內。";
    const char* gainEN = "Playback gain must be between −60 and 0 dB.";
    const char* gainZH = "播放增益須在−60到0 dB內。";
    const char* fitEN = "The chosen output must support this sample rate, Float32 and the outputs needed.";
    const char* fitZH = "所選端點須支援目前取樣率、Float32及所需輸出埠。";
    const char* timeEN = "The start time has passed, is too close, or is more than 15 minutes away.";
    const char* timeZH = "起播時間已過、太近或超過15分鐘。";
    const Refusal cases[] = {
        {"no device", {}, RouteMode::patch, -36, 0, {}, devicesEN, devicesZH},
        {"three devices", {deskA, deskB, outputDevice(13, "Desk C", 3)}, RouteMode::patch, -36, 0, {}, devicesEN, devicesZH},
        {"the same device twice, before a bad start", {deskA, deskA}, RouteMode::patch, -36, -1, {}, devicesEN, devicesZH},
        {"start before the show", {deskA}, RouteMode::patch, -36, -1, {}, startEN, startZH},
        {"start at the end, before a bad gain", {deskA}, RouteMode::patch, 3, frames(), {}, startEN, startZH},
        {"gain below -60", {deskA}, RouteMode::patch, -60.5, 0, {}, gainEN, gainZH},
        {"gain above 0, before a bad device", {slow}, RouteMode::patch, 0.5, 0, {}, gainEN, gainZH},
        {"44.1 kHz device", {deskA, slow}, RouteMode::patch, -36, 0, {}, fitEN, fitZH},
        {"integer device", {integer}, RouteMode::patch, -36, 0, {}, fitEN, fitZH},
        {"patch needs three ports", {narrow}, RouteMode::patch, -36, 0, {}, fitEN, fitZH},
        {"monitor needs two channels", {mono}, RouteMode::monitor, -36, 0, {}, fitEN, fitZH},
        {"257 channels", {wide}, RouteMode::monitor, -36, 0, {}, fitEN, fitZH},
        {"start time 0.1 s away", {deskA, deskB}, RouteMode::patch, -36, 0, 0.1, timeEN, timeZH},
        {"start time passed", {deskA}, RouteMode::patch, -36, 0, -1.0, timeEN, timeZH},
        {"start time 901 s away", {deskA}, RouteMode::patch, -36, 0, 901.0, timeEN, timeZH},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t opened = platform.outputs().size();
        const auto [english, chinese] = messages([&] {
            std::optional<double> startAt;
            if (c.startInSeconds) {
                startAt = wallNow() + *c.startInSeconds;
            }
            PlaybackRun run(testShow(), c.devices, c.mode, c.gainDB, c.from, startAt);
        });
        EXPECT_EQ(english, c.english);
        EXPECT_EQ(chinese, c.chinese);
        // Whatever was opened before the refusal is closed again.
        for (size_t i = opened; i < platform.outputs().size(); ++i) {
            EXPECT_TRUE(platform.outputs()[i]->stopped);
        }
        if (c.startInSeconds) {
            EXPECT_EQ(platform.outputs().size() - opened, 2 * c.devices.size()) << "outputs open before the time check";
        }
    }
    EXPECT_EQ(platform.strayStops(), 0);
}

// Both ends of the gain range belong to it. The start time stays 0.1 s short of the 15-minute
// limit (900 s).
TEST_F(PlaybackRunTest, LimitsOfGainRateAndStartTimeAreAccepted) {
    OutputDevice nearly = outputDevice(11, "Desk A", 3);
    // A device that reports a rate 0.005 Hz off must still count as a 48 kHz device, so the rate
    // check needs a tolerance and cannot compare for equality.
    nearly.rate = 48000.005;
    EXPECT_NO_THROW(PlaybackRun(testShow(), {deskA}, RouteMode::patch, -60));
    EXPECT_NO_THROW(PlaybackRun(testShow(), {deskA}, RouteMode::patch, 0));
    EXPECT_NO_THROW(PlaybackRun(testShow(), {nearly}, RouteMode::patch, -36));
    EXPECT_NO_THROW(PlaybackRun(testShow(), {deskA}, RouteMode::patch, -36, 0, wallNow() + 899.9));
}

TEST_F(PlaybackRunTest, AFailingDeviceIsNamedWithItsStatusAndTheOtherOutputIsClosed) {
    platform.devices[1].startOutputStatus = AudioStatus::failed(-10851);
    const auto [english, chinese] = messages([&] { PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36); });
    EXPECT_EQ(english, "Desk B did not start (-10851).");
    EXPECT_EQ(chinese, "Desk B啟動失敗（-10851）。");
    ASSERT_EQ(platform.outputs().size(), 2u);  // Desk A, once per language
    EXPECT_TRUE(platform.outputs()[0]->stopped);
    EXPECT_TRUE(platform.outputs()[1]->stopped);
}

TEST_F(PlaybackRunTest, WhatTheServerCannotPlayAsTheShowNeedsIsRefusedWithTheReason) {
    platform.streamChannelLimit = 64;
    const OutputDevice wide = outputDevice(12, "Desk B", 65);
    const auto [english, chinese] = messages([&] { PlaybackRun run(testShow(), {deskA, wide}, RouteMode::patch, -36); });
    EXPECT_EQ(english, "Desk B has 65 channels, but the audio server takes at most 64 channels in one stream.");
    EXPECT_EQ(chinese, "Desk B有65個聲道，但音訊伺服器的一條串流最多只能送64個聲道。");
    EXPECT_TRUE(platform.outputs().empty()) << "refused before any output opens";
    EXPECT_NO_THROW(PlaybackRun(testShow(), {outputDevice(12, "Desk B", 64)}, RouteMode::patch, -36));

    // The server would run the device at another rate and resample.
    platform.devices[1].startOutputStatus = AudioRefusal::rate;
    const auto [rateEnglish, rateChinese] =
        messages([&] { PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36); });
    EXPECT_EQ(rateEnglish, "Desk B cannot run at the show's rate of 48000 Hz: the audio server drives it at another "
                           "rate, and the player does not play resampled audio.");
    EXPECT_EQ(rateChinese, "Desk B無法以演出的取樣率48000 Hz運行：音訊伺服器以其他取樣率驅動它，而播放器不播放重新取樣的聲音。");
    for (const auto& output : platform.outputs()) {
        EXPECT_TRUE(output->stopped);
    }
}

// Monitor mode lets the run get as far as the ring: it needs only two channels of the desk,
// whereas patch would ask for 257 ports and stop at the device check. The ring is made before any
// output opens, so this failure leaves none behind.
TEST_F(PlaybackRunTest, ARingThatCannotBeMadeIsRefused) {
    PlaybackTimeline huge = testShow();
    huge.outputChannels = 257;  // 259 lanes: more than a ring holds
    const auto [english, chinese] = messages([&] { PlaybackRun run(huge, {deskA}, RouteMode::monitor, -36); });
    EXPECT_EQ(english, "Could not allocate the playback buffer.");
    EXPECT_EQ(chinese, "無法配置播放緩衝。");
    EXPECT_TRUE(platform.outputs().empty());
}

TEST_F(PlaybackRunTest, OutputsOpenInDeviceOrderOnTheDirectPathUnlessVirtual) {
    OutputDevice loop = outputDevice(12, "Desk B", 3);
    loop.transport = AudioTransport::virtualDevice;
    PlaybackRun run(testShow(), {deskA, loop}, RouteMode::patch, -36);
    ASSERT_EQ(platform.outputs().size(), 2u);
    EXPECT_EQ(platform.outputs()[0]->device, 11u);
    EXPECT_TRUE(platform.outputs()[0]->direct);
    EXPECT_EQ(platform.outputs()[1]->device, 12u);
    EXPECT_FALSE(platform.outputs()[1]->direct);
    EXPECT_EQ(platform.outputs()[0]->sampleRate, 48000u);
    EXPECT_EQ(run.report().maximumBufferBytes, 3 * 48000 * (4 * 5 + 8));
}

TEST_F(PlaybackRunTest, EveryOutputAsksTheCycleTheRunWasOpenedWith) {
    for (const OutputCycle cycle : {OutputCycle::standard, OutputCycle::quick}) {
        SCOPED_TRACE(cycle == OutputCycle::quick ? "quick" : "standard");
        const size_t before = platform.outputs().size();
        PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36, 0, std::nullopt, false,
                        PlaybackRun::defaultTimecodeLevelDB, cycle);
        ASSERT_EQ(platform.outputs().size(), before + 2);
        EXPECT_EQ(platform.outputs()[before]->cycle, cycle);
        EXPECT_EQ(platform.outputs()[before + 1]->cycle, cycle);
    }
    PlaybackRun plain(testShow(), {deskA}, RouteMode::patch, -36);
    EXPECT_EQ(platform.outputs().back()->cycle, OutputCycle::standard);
}

// Renders ring frames [0, count) of output 0 and compares every device
// channel with the lane the route table names, from a reader of its own.
void expectRendered(const PlaybackRun& run, const FakeOutputStream& stream, int64_t from, int64_t count,
                    const std::vector<int>& laneOfChannel) {
    // The expected samples come straight from the show, so the comparison covers the way into the
    // ring as well as the routing out of it. Samples are compared exactly, which only fits runs
    // with a gain of 0 dB.
    TimelineReader reader(testShow(), from);
    const int64_t lanes = testShow().lanes();
    const std::vector<float> expected = reader.read(from, count);
    // Each buffer is asked for with the host time at which its first frame is due, so two seconds
    // of audio are checked without waiting for them: 96000 frames in 200 buffers of 480.
    for (int64_t f = 0; f < count; f += bufferFrames) {
        const std::vector<float> samples = renderAt(stream, hostTimeOfFrame(run.ring(), f));
        // The last buffer may reach beyond count. With a count of 1 a whole buffer is rendered,
        // but only its first frame is compared.
        for (int64_t j = 0; j < int64_t(bufferFrames) && f + j < count; ++j) {
            for (size_t k = 0; k < laneOfChannel.size(); ++k) {
                // The reader interleaves by lane and the device by channel. With 5 lanes, lane 3
                // of frame 2 sits at 2 * 5 + 3 = 13. A negative lane marks a channel that must
                // stay silent.
                const float want = laneOfChannel[k] < 0 ? 0.0f : expected[size_t((f + j) * lanes + laneOfChannel[k])];
                const float got = samples[size_t(j) * laneOfChannel.size() + k];
                if (got != want) {
                    // FAIL leaves only this helper, at the first wrong sample; the calling test
                    // goes on.
                    FAIL() << "frame " << f + j << " channel " << k + 1 << ": " << got << " instead of " << want;
                }
            }
        }
    }
}

// Ring frames count from the start position, so ring frame 0 is show frame 1000 here and the
// pre-fill covers ring frames 0 to 95999.
TEST_F(PlaybackRunTest, PreFillHoldsTwoSecondsOfTheReaderOutputRoutedByMode) {
    const int64_t from = 1000;
    const double later = wallNow() + 30;  // no refill reaches past the pre-fill
    {
        SCOPED_TRACE("patch on four channels: ports one to one, channel 4 silent");
        PlaybackRun run(testShow(), {outputDevice(11, "Desk A", 4)}, RouteMode::patch, 0, from, later);
        expectRendered(run, *platform.outputs().back(), from, 2 * showRate, {0, 1, 2, -1});
        // The underrun count adds up over the run, so it has to be read before the next render,
        // which misses on purpose.
        EXPECT_EQ(run.report().endpoints.at(0).underrunFrames, 0u);
        // The frame after the pre-fill was never written.
        renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), 2 * showRate));
        // A buffer without a single written frame counts in full, here as 480 frames.
        EXPECT_EQ(run.report().endpoints.at(0).underrunFrames, bufferFrames);
    }
    {
        SCOPED_TRACE("monitor on three channels: preview on 1-2");
        PlaybackRun run(testShow(), {deskA}, RouteMode::monitor, 0, from, later);
        expectRendered(run, *platform.outputs().back(), from, 2 * showRate, {3, 4, -1});
    }
    {
        SCOPED_TRACE("starting at the last frame pre-fills one frame");
        PlaybackRun run(testShow(), {deskA}, RouteMode::patch, 0, frames() - 1, later);
        expectRendered(run, *platform.outputs().back(), frames() - 1, 1, {0, 1, 2});
        // Two frames of three channels give six samples, so samples[3] is channel 1 of the second
        // frame, the first one past the end of the show.
        const std::vector<float> samples = renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), 0), 2);
        EXPECT_EQ(samples[3], 0.0f);  // past the end: silent, not missing
        EXPECT_EQ(run.report().endpoints.at(0).underrunFrames, 0u);
    }
}

// The factor for -20 dB is 0.1, worked out in double and then narrowed to float. The comparison is
// exact, so a run that multiplied in another precision could differ in the last bit and fail here.
TEST_F(PlaybackRunTest, GainScalesEverySample) {
    const double later = wallNow() + 30;
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -20, 0, later);
    TimelineReader reader(testShow(), 0);
    const std::vector<float> expected = reader.read(0, bufferFrames);
    const std::vector<float> samples = renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), 0));
    const float gain = float(std::pow(10.0, -20.0 / 20.0));
    for (size_t j = 0; j < bufferFrames; ++j) {
        // Channel 1 of the three device channels against lane 0 of the reader's five.
        ASSERT_EQ(samples[j * 3], expected[j * 5] * gain) << "frame " << j;
    }
}

// Reading the report leaves the peaks as they are; restartPeaks() is the call that clears them.
// Two reports in a row must therefore agree.
TEST_F(PlaybackRunTest, TheReportCarriesThePeaksHandedToTheDeviceUntilThePeriodRestarts) {
    const double later = wallNow() + 30;
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, 0, 0, later);
    const auto peaksOf = [](const std::vector<float>& samples, size_t channels) {
        std::vector<float> peaks(channels, 0.0f);
        for (size_t i = 0; i < samples.size(); ++i) {
            // Samples are interleaved, so index i belongs to channel i % channels: with 3
            // channels, sample 7 is the second channel. Taking the magnitude lets a negative peak
            // count like a positive one.
            peaks[i % channels] = std::max(peaks[i % channels], std::fabs(samples[i]));
        }
        return peaks;
    };
    const std::vector<float> first = renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), 0));
    const std::vector<float> firstPeaks = peaksOf(first, 3);
    // If the first buffer were silent, the comparisons below would also hold for peaks that were
    // never recorded.
    ASSERT_GT(firstPeaks[0], 0.0f);
    EXPECT_EQ(run.report().endpoints.at(0).peaks, firstPeaks) << "exactly what the device was handed";
    EXPECT_EQ(run.report().endpoints.at(0).peaks, firstPeaks) << "held until the period restarts";

    run.restartPeaks();
    EXPECT_EQ(run.report().endpoints.at(0).peaks, std::vector<float>(3, 0.0f));
    // The buffer after the first, ring frames 480 to 959. Its own peaks must show after the
    // restart, even where they are lower than the earlier ones.
    const std::vector<float> second =
        renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), int64_t(bufferFrames)));
    EXPECT_EQ(run.report().endpoints.at(0).peaks, peaksOf(second, 3));
}

TEST_F(PlaybackRunTest, TheStartIsArmedAfterTheDelayOrAtTheStartTime) {
    struct Case {
        const char* name;
        std::optional<double> startIn;
        double expectedDelay;
    };
    const Case cases[] = {{"no start time: 0.4 s", {}, 0.4}, {"in 2 s", 2.0, 2.0}, {"in 0.5 s", 0.5, 0.5},
                          {"in 899.9 s", 899.9, 899.9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<double> startAt;
        if (c.startIn) {
            startAt = wallNow() + *c.startIn;
        }
        PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 500, startAt);
        // Before the start the position counts up towards the start frame. Two seconds ahead it
        // reads 500 - 2 * 48000 = -95500, and the tolerance of 50 ms is 2400 frames.
        const int64_t now = run.position(show_host_time());
        // A start time is absolute: what is left of it now. Without one the
        // delay counts from the end of construction, a moment ago.
        const double left = startAt ? *startAt - wallNow() : c.expectedDelay;
        // Within 50 ms, counted back from frame 500.
        EXPECT_NEAR(double(now), 500.0 - left * showRate, 0.05 * showRate);
    }
    // The anchor is the host time of ring frame 0. The start frame must fall on it exactly, so no
    // tolerance is allowed.
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 500);
    EXPECT_EQ(run.position(show_ring_anchor(run.ring())), 500);
}

// The run's clock follows real time, but a fake output plays only when renderAt calls it. The test
// can so hold one output back and meet the refusals one after the other before a switch succeeds.
TEST_F(PlaybackRunTest, SwitchMovesTheAudibleOutputAfterTheFurthestBufferAndRefusesInOrder) {
    PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36, 2000);
    const FakeOutputStream& a = *platform.outputs()[0];
    const FakeOutputStream& b = *platform.outputs()[1];
    auto refusal = [&] { return messages([&] { run.switchOutput(); }); };
    EXPECT_EQ(refusal(), std::make_pair(std::string("The show has not started yet."), std::string("演出尚未開始。")));

    waitForRingFrame(run.ring(), 0);
    // Only the first output is called, so the second has handed nothing to its device and cannot
    // take over.
    renderAt(a, show_host_time());
    EXPECT_EQ(refusal(), std::make_pair(std::string("The other output is not playing right now. Staying on this one."),
                                        std::string("另一條輸出目前沒有在送音，維持原輸出。")));
    EXPECT_FALSE(run.report().warmReady);

    renderAt(a, show_host_time());
    renderAt(b, show_host_time());
    EXPECT_TRUE(run.report().warmReady);
    // Taken before the switch, because the cut is worked out from these positions. nextFrame is
    // the ring frame after the last one handed to that device.
    const PlaybackReport warm = run.report();
    const int64_t furthest = std::max(warm.endpoints.at(0).nextFrame, warm.endpoints.at(1).nextFrame);
    const int64_t cut = run.switchOutput();
    // Neither device may already hold frames from beyond the cut, so it lies 100 ms (4800 frames)
    // past the output that is further ahead. With furthest at 1000 the cut is ring frame 5800,
    // show frame 7800.
    EXPECT_EQ(cut, 2000 + furthest + showRate / 10);
    // The switch word holds the ring frame times two plus the index of the output that takes over
    // there: ring frame 5800 to output 1 gives 11601.
    EXPECT_EQ(show_ring_switch_word(run.ring()), (cut - 2000) * 2 + 1);
    PlaybackReport report = run.report();
    EXPECT_EQ(report.cutShowFrame, cut);
    EXPECT_EQ(report.activeOutput, 0) << "the cut is still pending";

    EXPECT_EQ(refusal(), std::make_pair(std::string("The previous switch is still waiting."),
                                        std::string("上一次切換仍在等待。")));

    // The new output becomes the active one only once the position has passed the cut. Both
    // outputs are then called again, since a switch back needs both of them playing at that
    // moment.
    waitForRingFrame(run.ring(), cut - 2000);
    EXPECT_EQ(run.report().activeOutput, 1);
    renderAt(a, show_host_time());
    renderAt(b, show_host_time());
    const int64_t back = run.switchOutput();
    EXPECT_GT(back, cut);
    // Switching back to output 0 leaves the lowest bit clear, so the word is even.
    EXPECT_EQ(show_ring_switch_word(run.ring()), (back - 2000) * 2);

    run.stop();
    EXPECT_TRUE(a.stopped);
    EXPECT_TRUE(b.stopped);
    EXPECT_TRUE(run.report().endpoints.empty());
    // With its outputs closed the run answers as one that never had two, though the show has
    // started. The check for two outputs comes first.
    EXPECT_EQ(refusal(), std::make_pair(std::string("Wait until both outputs are warmed up."),
                                        std::string("先讓兩條輸出都完成暖機。")));
    run.stop();  // a second stop changes nothing
    EXPECT_EQ(platform.strayStops(), 0);
}

TEST_F(PlaybackRunTest, SwitchIsRefusedWithOneOutputAndAtTheEndOfTheSetlist) {
    {
        PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36);
        // The run is still waiting for its start, yet the message is about the outputs: their
        // number is checked before whether the show has begun.
        EXPECT_EQ(messages([&] { run.switchOutput(); }).first, "Wait until both outputs are warmed up.");
    }
    const int64_t remaining = 6000;
    PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36, frames() - remaining);
    waitForRingFrame(run.ring(), 0);
    // Both outputs have handed frames up to 2480 to their devices: a cut
    // 100 ms later falls past the end.
    const uint64_t at = hostTimeOfFrame(run.ring(), 2000);
    // The stream of the one-output run above is still in the list, so the two outputs of this run
    // are the last two entries. Rendering at frame 2000 takes both to 2480, and 2480 + 4800 = 7280
    // lies beyond the 6000 frames left.
    const size_t first = platform.outputs().size() - 2;
    renderAt(*platform.outputs()[first], at);
    renderAt(*platform.outputs()[first + 1], at);
    const auto [english, chinese] = messages([&] { run.switchOutput(); });
    EXPECT_EQ(english, "At the end of the setlist. Staying on this output.");
    EXPECT_EQ(chinese, "到歌單結尾，維持原輸出。");
    EXPECT_EQ(show_ring_switch_word(run.ring()), 0) << "a refusal changes nothing";
    EXPECT_FALSE(run.report().cutShowFrame);
}

TEST_F(PlaybackRunTest, AStandbyStartsSilentAndTakesOverFromTheFirstFrameBeforeTheStart) {
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 3000, std::nullopt, true);
    // A word of 1 reads as output 1 from ring frame 0 on. The run has only output 0, so it renders
    // silence while its clock and ring run as usual.
    EXPECT_EQ(show_ring_switch_word(run.ring()), 1);
    PlaybackReport report = run.report();
    EXPECT_EQ(report.activeOutput, 1);
    EXPECT_FALSE(report.cutShowFrame);
    EXPECT_FALSE(run.yieldToStandby()) << "a silent run has nothing to hand back";

    // Nothing has called the output yet, so the run cannot know that it plays, and the takeover is
    // refused without touching the switch word.
    const auto [english, chinese] = messages([&] { run.activateStandby(); });
    EXPECT_EQ(english, "The standby output is not playing. Not taking over.");
    EXPECT_EQ(chinese, "備機的輸出沒有在出聲，不接手。");

    renderAt(*platform.outputs()[0], show_host_time());  // before frame 0: called, not started
    // Before the start no frame has been handed over, so the takeover can cover the whole show:
    // ring frame 0 for output 0 gives the word 0, reported as show frame 3000.
    EXPECT_EQ(run.activateStandby(), 3000);
    EXPECT_EQ(show_ring_switch_word(run.ring()), 0);
    report = run.report();
    EXPECT_EQ(report.cutShowFrame, 3000);
    EXPECT_EQ(report.activeOutput, 0);

    // Once the run is audible it is no longer a standby, so a second takeover is refused.
    const auto again = messages([&] { run.activateStandby(); });
    EXPECT_EQ(again.first, "The standby is not ready.");
    EXPECT_EQ(again.second, "備機尚未就緒。");

    // The primary hands the show back: silent from the next frame not yet
    // handed over (frame 0, the output has not started).
    EXPECT_EQ(run.yieldToStandby(), 3000);
    EXPECT_EQ(show_ring_switch_word(run.ring()), 1);
    EXPECT_EQ(run.report().activeOutput, 1);
}

TEST_F(PlaybackRunTest, TakeoverFromTheFirstBeatPlaysFromFrameZeroOnlyInTheFirstQuarterSecond) {
    struct Case {
        const char* name;
        bool fromFirstBeat;
        double seconds;  // where the standby is when it takes over
        bool fromFrameZero;
    };
    const Case cases[] = {{"first beat at 0.2 s", true, 0.2, true},
                          {"first beat at 0.3 s", true, 0.3, false},
                          {"plain at 0.2 s", false, 0.2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 0, std::nullopt, true);
        const int64_t delay = -run.position(show_host_time());
        run.follow(delay + int64_t(c.seconds * showRate));
        const uint64_t now = show_host_time();
        renderAt(*platform.outputs().back(), now);
        const int64_t next = run.report().endpoints.at(0).nextFrame;
        const int64_t g = run.activateStandby(c.fromFirstBeat);
        if (c.fromFrameZero) {
            EXPECT_EQ(g, 0);
            EXPECT_EQ(show_ring_switch_word(run.ring()), -1);
        } else {
            EXPECT_EQ(g, next + showRate * 272 / 48000);
            EXPECT_EQ(show_ring_switch_word(run.ring()), g * 2);
        }
    }
}

TEST_F(PlaybackRunTest, TakeoverIsRefusedForAStaleOutputAndAtTheEnd) {
    {
        PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, 0, std::nullopt, true);
        // Puts the position half a second past the start, so that a buffer asked for 200 ms ago
        // still lies within the show and only its age can be the reason for the refusal.
        run.follow(-run.position(show_host_time()) + showRate / 2);
        // Last called 200 ms ago.
        renderAt(*platform.outputs().back(), show_host_plus_seconds(show_host_time(), -0.2));
        EXPECT_EQ(messages([&] { run.activateStandby(); }).first,
                  "The standby output is not playing. Not taking over.");
    }
    {
        PlaybackRun run(testShow(), {deskA}, RouteMode::patch, -36, frames() - 1000, std::nullopt, true);
        // Moves the standby to 100 frames past its start, with 900 frames of the show left. The
        // buffer rendered at ring frame 400 ends at 880, and 880 + 960 = 1840 is past the 1000
        // frames this run has.
        run.follow(-run.position(show_host_time()) + frames() - 1000 + 100);
        renderAt(*platform.outputs().back(), hostTimeOfFrame(run.ring(), 400));
        const auto [english, chinese] = messages([&] { run.activateStandby(); });
        EXPECT_EQ(english, "At the end of the setlist. The standby does not take over.");
        EXPECT_EQ(chinese, "到歌單結尾，備機不接手。");
        EXPECT_EQ(show_ring_switch_word(run.ring()), 1);
    }
    {
        // A standby has exactly one output. With two, output 1 exists and the silent switch word
        // would mean a real device.
        PlaybackRun run(testShow(), {deskA, deskB}, RouteMode::patch, -36, 0, std::nullopt, true);
        EXPECT_EQ(messages([&] { run.activateStandby(); }).first, "The standby is not ready.");
    }
}

TEST_F(PlaybackRunTest, FollowShiftsOnlyASilentStandby) {
    PlaybackRun standby(testShow(), {deskA}, RouteMode::patch, -36, 0, std::nullopt, true);
    // Both positions are taken for the same host time, so the difference is the shift alone and
    // not the time that went by between the calls.
    const uint64_t h = show_host_time();
    const int64_t before = standby.position(h);
    standby.follow(100);
    EXPECT_EQ(standby.position(h), before + 100);
    standby.follow(-30000);
    // Shifts add up: 100 - 30000 = -29900.
    EXPECT_EQ(standby.position(h), before - 29900);

    PlaybackRun audible(testShow(), {deskB}, RouteMode::patch, -36);
    const int64_t fixed = audible.position(h);
    audible.follow(100);
    // An audible run ignores the call, since moving its clock would make the sound jump.
    EXPECT_EQ(audible.position(h), fixed);
}

// The standby is moved ahead in half-second steps (no refill asked) so that
// the ring runs far ahead, then moved back by `back` split into `steps`.
uint64_t underrunAfterJumpingBack(FakeAudioPlatform& platform, const OutputDevice& device, int64_t back, int steps) {
    // A standby is used because follow() moves only a silent run. Eight half-second steps take it
    // 4 s ahead, and the pauses between them let the refill timer keep up.
    PlaybackRun run(testShow(), {device}, RouteMode::patch, -36, 0, std::nullopt, true);
    for (int i = 0; i < 8; ++i) {
        run.follow(showRate / 2);
        std::this_thread::sleep_for(40ms);
    }
    // Whether the ring holds the frames from `ahead` after the position on.
    const auto holdsFrom = [&](int64_t ahead) {
        // The position moves on while the test waits, so it is read afresh on every call. Two
        // buffers are checked, which leaves room for the time that passes before the render.
        const int64_t from = ringFrameNow(run.ring()) + ahead;
        for (int64_t f = from; f < from + 2 * int64_t(bufferFrames); ++f) {
            // A slot is used again for later frames, so only a stamp equal to f shows that it
            // holds frame f. The refill writes while the test reads, hence the acquire load.
            if (run.ring()->stamps[ringSlot(*run.ring(), f)].load(std::memory_order_acquire) != f) {
                return false;
            }
        }
        return true;
    };
    // The refill runs on a timer a busy machine can delay: it has seconds to
    // fill the ring ahead of the new position, overwriting what lies `back`
    // behind it.
    for (int i = 0; i < 500 && !holdsFrom(back / 2); ++i) {
        // At most 500 * 10 ms = 5 s. The ring is 144000 frames long, so the frame 48000 ahead
        // shares its slot with the one 96000 behind: finding the first proves that the second is
        // gone.
        std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < steps; ++i) {
        // Two seconds in four steps are 24000 frames each, no more than the half-second steps used
        // above.
        run.follow(-back / steps);
    }
    if (steps == 1) {
        // And as long to rewrite the ring around the position jumped back to.
        for (int i = 0; i < 500 && !holdsFrom(0); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    } else {
        // Gives the refill timer time to run after the small steps, so that a missing buffer is
        // not just a refill that came too late.
        std::this_thread::sleep_for(60ms);
    }
    renderAt(*platform.outputs().back(), show_host_time());
    return run.report().endpoints.at(0).underrunFrames;
}

TEST_F(PlaybackRunTest, ALargeFollowRewritesTheRingAroundTheNewPosition) {
    // One jump of 96000 frames must have the ring rewritten, so the buffer at the new position is
    // complete. Four steps of 24000 reach the same place without a rewrite and miss a whole
    // buffer.
    EXPECT_EQ(underrunAfterJumpingBack(platform, deskA, 2 * showRate, 1), 0u);
    // Small steps shift the clock only: the frames there were overwritten.
    EXPECT_EQ(underrunAfterJumpingBack(platform, deskA, 2 * showRate, 4), bufferFrames);
}

TEST_F(PlaybackRunTest, RefillKeepsTheRingTwoSecondsAheadWhilePlaying) {
    PlaybackRun run(testShow(), {deskA}, RouteMode::patch, 0, 0);
    waitForRingFrame(run.ring(), showRate / 2);
    // At least 24000 frames have played, so the probe begins at 24000 + 96000 - 960 = 119040 or
    // later. The pre-fill ended at 96000, so only the refill can have written these frames.
    const int64_t p = ringFrameNow(run.ring());
    // The refill reaches p + 2 s; the content is the reader's. It runs on a
    // timer that a busy machine can delay, so it has seconds to get there.
    const int64_t probe = p + 2 * showRate - 2 * bufferFrames;
    const auto filled = [&] {
        for (int64_t f = probe; f < probe + int64_t(bufferFrames); ++f) {
            if (run.ring()->stamps[ringSlot(*run.ring(), f)].load(std::memory_order_acquire) != f) {
                return false;
            }
        }
        return true;
    };
    for (int i = 0; i < 500 && !filled(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // Stops the test here, since comparing samples that were never written would only hide the
    // real cause.
    ASSERT_TRUE(filled()) << "the ring never reached frame " << probe + int64_t(bufferFrames);
    TimelineReader reader(testShow(), 0);
    const std::vector<float> expected = reader.read(probe, bufferFrames);
    // The probe is nearly two seconds ahead of the position; asking with its own due time renders
    // it now.
    const std::vector<float> samples = renderAt(*platform.outputs()[0], hostTimeOfFrame(run.ring(), probe));
    EXPECT_EQ(run.report().endpoints.at(0).underrunFrames, 0u);
    for (size_t j = 0; j < bufferFrames; ++j) {
        ASSERT_EQ(samples[j * 3 + 2], expected[j * 5 + 2]) << "frame " << probe + int64_t(j);
    }
}

// Closes the ring's outputs through the fake, checking at every stop that
// the ring is still there.
class RingWatchingPlatform final : public AudioPlatform {
public:
    // Every call goes on to the fake, so the streams and the stray stops are still recorded there.
    explicit RingWatchingPlatform(FakeAudioPlatform& inner) : inner_(inner) {}
    // Null until the test has a ring to watch; stops before that are passed on without being
    // counted.
    const ShowRing* ring = nullptr;
    // Compared with the total read from the ring at each stop, so a ring with other contents is
    // not counted as present.
    int64_t expectedTotal = 0;
    int stopsWithRing = 0;

    int32_t outputs(std::vector<AudioOutput>& list) override { return inner_.outputs(list); }
    AudioStatus startOutput(uint32_t d, uint32_t c, uint32_t r, bool direct, OutputCycle cycle, AudioRenderProc p,
                            void* client,
                        AudioOutputStream*& s) override {
        return inner_.startOutput(d, c, r, direct, cycle, p, client, s);
    }
    void stopOutput(AudioOutputStream* s) override {
        // Freed memory would fail here (the sanitizer stops the test).
        if (ring != nullptr && show_ring_total_frames(ring) == expectedTotal) {
            ++stopsWithRing;
        }
        inner_.stopOutput(s);
    }
    int32_t startCapture(uint32_t d, uint32_t c, uint32_t r, AudioCaptureProc p, void* client,
                         AudioCaptureStream*& s) override {
        return inner_.startCapture(d, c, r, p, client, s);
    }
    void stopCapture(AudioCaptureStream* s) override { inner_.stopCapture(s); }

private:
    // Held by reference, so the fake must outlive this object.
    FakeAudioPlatform& inner_;
};

TEST_F(PlaybackRunTest, ReleasingARunClosesEveryOutputBeforeTheRingIsFreed) {
    RingWatchingPlatform watching(platform);
    ScopedAudioPlatform use(watching);
    {
        auto run = std::make_unique<PlaybackRun>(testShow(), std::vector<OutputDevice>{deskA, deskB},
                                                 RouteMode::patch, -36, 100);
        // The ring exists only after construction, so the platform learns of it here. Its total
        // covers what is left from show frame 100 on, hence frames() - 100.
        watching.ring = run->ring();
        watching.expectedTotal = frames() - 100;
        run.reset();
    }
    // One stop for each of the two outputs, each with the ring still readable. Freeing the ring
    // first would leave a device callback reading freed memory.
    EXPECT_EQ(watching.stopsWithRing, 2);
    EXPECT_TRUE(platform.outputs()[0]->stopped);
    EXPECT_TRUE(platform.outputs()[1]->stopped);
    EXPECT_EQ(platform.strayStops(), 0);
}

// Both stop() and the destructor close outputs. After an explicit stop the release must find none
// left to close.
TEST_F(PlaybackRunTest, StopThenReleaseClosesEachOutputOnce) {
    auto run = std::make_unique<PlaybackRun>(testShow(), std::vector<OutputDevice>{deskA, deskB}, RouteMode::patch, -36);
    run->stop();
    EXPECT_TRUE(platform.outputs()[0]->stopped);
    EXPECT_TRUE(platform.outputs()[1]->stopped);
    run.reset();
    EXPECT_EQ(platform.strayStops(), 0);
}

} // namespace
} // namespace lumetra::testing
