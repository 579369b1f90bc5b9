// The stream's time report turned into presentation times and dropped
// frames, over report values as the server gives them.
#include "engine/pipewire/pipewire_stream_clock.h"

#include <pipewire/stream.h>

#include <gtest/gtest.h>

#include <vector>

namespace lumetra {
namespace {

// Arguments left out stay zero, so a case names only what it is about. The rate goes in as the
// fraction 1/rate, one tick per frame, which lets ticks and delay be read as frames.
pw_time report(int64_t now, uint32_t rate, uint64_t ticks = 0, int64_t delay = 0, uint64_t buffered = 0,
               uint64_t queued = 0) {
    pw_time time{};
    time.now = now;
    time.rate = SPA_FRACTION(1, rate);
    time.ticks = ticks;
    time.delay = delay;
    time.buffered = buffered;
    time.queued = queued;
    return time;
}

TEST(PipeWireStreamClock, ABufferIsPresentedWhenTheRunningCycleEndsAndTheDevicesDelayLater) {
    struct Case {
        const char* name;
        pw_time time;
        uint32_t cycleFrames;  // the running cycle's length
        uint64_t hostTime;     // 0: no valid stamp
    };
    const Case cases[] = {
        {"a null sink at 1024: no delay", report(1'000'000'000, 48000), 1024, 1'021'333'333},
        {"a null sink at 256, as another client forces", report(1'000'000'000, 48000), 256, 1'005'333'333},
        {"the device's latency, 2048 frames", report(1'000'000'000, 48000, 0, 2048), 1024, 1'064'000'000},
        {"the converter's and the queue's frames do not move the delay",
         report(1'000'000'000, 48000, 0, 256, 64, 256), 256, 1'010'666'666},
        {"at 44.1 kHz", report(2'000'000'000, 44100, 0, 441), 441, 2'020'000'000},
        {"at 96 kHz, with a big queue", report(5'000'000'000, 96000, 0, 960, 0, 9600), 960, 5'020'000'000},
        {"a negative delay is earlier", report(1'000'000'000, 48000, 0, -480), 0, 990'000'000},
        {"no rate yet", report(1'000'000'000, 0, 0, 256), 256, 0},
        {"no cycle yet", report(0, 48000, 0, 256), 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShowTimeStamp stamp = presentationTimeStamp(c.time, c.cycleFrames);
        EXPECT_EQ(stamp.hostTime, c.hostTime);
        EXPECT_EQ(stamp.flags, c.hostTime != 0 ? uint32_t(SHOW_TIME_HOST_VALID) : 0u);
    }
}

// The loss is the advance since the previous cycle less what that cycle requested: 768 ticks after
// a request of 256 leave 512. With steady ticks the lateness of now counts instead: 20 ms are 960
// frames, while 4 ms, 192 frames and so under a quantum, count 0. A skip shows in both ticks and
// time but is counted once.
TEST(PipeWireStreamClock, CyclesTheServerSkippedOrDeliveredLateCountAsDroppedFrames) {
    constexpr int64_t quantumNs = 5'333'333;  // 256 frames at 48 kHz
    struct Cycle {
        int64_t nowAfter;    // ns after the previous cycle
        uint64_t ticksAfter; // frames after the previous cycle
        // The next cycle's advance is measured against this, not the current one's: after a
        // request of 1024 an advance of 1024 loses nothing. After a 0 there is no measure, so even
        // 2048 ticks count nothing.
        uint32_t frames;     // the cycle's request
        uint64_t lost;
    };
    struct Case {
        const char* name;
        std::vector<Cycle> cycles;
    };
    const Case cases[] = {
        {"steady cycles", {{0, 0, 256, 0}, {quantumNs, 256, 256, 0}, {quantumNs, 256, 256, 0}}},
        {"two cycles skipped", {{0, 0, 256, 0}, {3 * quantumNs, 768, 256, 512}, {quantumNs, 256, 256, 0}}},
        {"a cycle 20 ms late", {{0, 0, 256, 0}, {quantumNs + 20'000'000, 256, 256, 960}, {quantumNs, 256, 256, 0}}},
        {"late by less than a quantum is jitter", {{0, 0, 256, 0}, {quantumNs + 4'000'000, 256, 256, 0}}},
        {"early cycles catching up lose nothing",
         {{0, 0, 256, 0}, {quantumNs + 50'000'000, 256, 256, 2400}, {100'000, 256, 256, 0}, {100'000, 256, 256, 0}}},
        {"a quantum change", {{0, 0, 256, 0}, {quantumNs, 256, 1024, 0}, {4 * quantumNs, 1024, 1024, 0}}},
        {"a cycle that does not say its size is only followed",
         {{0, 0, 256, 0}, {quantumNs, 256, 0, 0}, {quantumNs * 9, 2048, 256, 0}, {quantumNs, 256, 256, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A watch remembers the previous cycle, so each case needs its own; its first note has
        // nothing to compare with and returns 0.
        PipeWireCycleWatch watch;
        int64_t now = 1'000'000'000;
        uint64_t ticks = 480'000;
        for (size_t i = 0; i < c.cycles.size(); ++i) {
            SCOPED_TRACE("cycle " + std::to_string(i));
            const Cycle& cycle = c.cycles[i];
            now += cycle.nowAfter;
            ticks += cycle.ticksAfter;
            const uint64_t lost = watch.note(report(now, 48000, ticks), cycle.frames);
            EXPECT_EQ(lost, cycle.lost);
        }
    }
}

TEST(PipeWireStreamClock, AReportWithoutClockOrAClockThatWentBackCountsNothing) {
    PipeWireCycleWatch watch;
    EXPECT_EQ(watch.note(report(1'000'000'000, 48000, 1'000'000), 256), 0u);
    EXPECT_EQ(watch.note(report(0, 0, 0), 256), 0u) << "no clock: not noted";
    EXPECT_EQ(watch.note(report(1'005'333'333, 48000, 1'000'256), 256), 0u) << "the cycle after the last real one";
    // Another driver with a clock of its own: followed from here on.
    EXPECT_EQ(watch.note(report(1'010'666'666, 48000, 5'000), 256), 0u);
    EXPECT_EQ(watch.note(report(1'016'000'000, 48000, 5'256), 256), 0u);
    // 512 ticks since the last report, less the 256 requested then, are one lost quantum: counting
    // works again on the new clock.
    EXPECT_EQ(watch.note(report(1'026'666'666, 48000, 5'768), 256), 256u);
}

} // namespace
} // namespace lumetra
