// Through the private audio server: where an output's frames land on the
// host clock, measured by a recorder of the test's own (libpipewire only,
// stamped from the server's time reports), whatever quantum the graph runs
// at: the output's own 1024 frames, or 256 forced by that recorder, from the
// start or from the middle of the show.
#include "engine/core/show_engine.h"
#include "engine/platform/output_device.h"

#include "stamped_recorder_fixture.h"
#include "support/loopback_devices_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

using testing::StampedRecorder;

constexpr int32_t rate = 48000;
constexpr float gain = 0.5f;
constexpr int64_t rampPeriod = 65536;
float ramp(int64_t frame) { return float(frame % rampPeriod + 1) / 131072.0f; }

// Ramp frame (modulo the period) of a left-channel sample; -1 for none.
int64_t rampFrameOf(float sample) {
    const int64_t frame = std::lround(double(sample) / gain * 131072.0) - 1;
    return frame >= 0 && sample == ramp(frame) * gain ? frame : -1;
}

ShowRing* rampRing(int64_t frames) {
    ShowRing* ring = show_ring_new(4, rate, int32_t(frames), frames);
    std::vector<float> samples(size_t(frames) * 4, 0.0f);
    for (int64_t f = 0; f < frames; ++f) {
        samples[size_t(f) * 4] = ramp(f);
        samples[size_t(f) * 4 + 1] = -ramp(f);
    }
    show_ring_write(ring, 0, int32_t(frames), samples.data());
    return ring;
}

// How far (in frames, later positive) the recorded frames of the ramp land
// from the host clock's position of them: the first and last recorded
// ramp frames, each placed on the host clock by the recorder's stamps.
struct Landing {
    bool heard = false;
    double first = 0;
    double last = 0;
};

Landing landingOf(const StampedRecorder& recorder, uint64_t anchor, int64_t showFrames) {
    Landing landing;
    const auto frames = int64_t(recorder.samples().size() / recorder.channels());
    auto offsetAt = [&](int64_t k, int64_t wrapped) {
        const double host = (double(recorder.hostTimeOf(k)) - double(anchor)) * rate / 1e9;
        // The ramp repeats: the show frame is the one nearest the clock's.
        const double periods = std::round((host - double(wrapped)) / double(rampPeriod));
        const double showFrame = double(wrapped) + periods * double(rampPeriod);
        return host - std::min(showFrame, double(showFrames - 1));
    };
    for (int64_t k = 0; k < frames; ++k) {
        const int64_t f = rampFrameOf(recorder.samples()[size_t(k) * recorder.channels()]);
        if (f < 0) {
            continue;
        }
        const double offset = offsetAt(k, f);
        if (!landing.heard) {
            landing.first = offset;
            landing.heard = true;
        }
        landing.last = offset;
    }
    return landing;
}

struct Case {
    const char* name;
    uint32_t recorderCycle;
    bool recorderJoinsLate;  // the graph changes quantum while the output plays
};

class OutputQuantum : public testing::LoopbackDevicesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OutputQuantum, OutputLandsOnTheHostClocksPositionAtAnyQuantum) {
    const Case c = GetParam();
    const OutputDevice& a = device("Lumetra Loopback A");
    const int64_t frames = 3 * rate;
    ShowRing* ring = rampRing(frames);
    std::unique_ptr<StampedRecorder> recorder;
    if (!c.recorderJoinsLate) {
        recorder = StampedRecorder::start(std::to_string(a.id), 2, c.recorderCycle, 6);
        ASSERT_NE(recorder, nullptr);
    }
    const int32_t routes[] = {1, 2};
    AudioStatus status;
    ShowOutput* output = show_output_open(ring, a.id, 0, routes, 2, false, &status, gain);
    ASSERT_NE(output, nullptr) << status.error();
    const uint64_t anchor = show_host_plus_seconds(show_host_time(), 0.4);
    show_ring_arm(ring, anchor);
    if (c.recorderJoinsLate) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        recorder = StampedRecorder::start(std::to_string(a.id), 2, c.recorderCycle, 6);
        ASSERT_NE(recorder, nullptr);
    }
    while (show_ring_position(ring) < frames + rate / 4) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ShowOutputStats stats = show_output_stats(output);
    show_output_close(output);
    recorder->stop();
    show_ring_free(ring);

    const Landing landing = landingOf(*recorder, anchor, frames);
    ASSERT_TRUE(landing.heard) << "the recorder heard no ramp";
    std::cout << "[ figure   ] " << c.name << ": first recorded frame lands " << landing.first
              << " frames from the host clock's position, the last " << landing.last
              << "; the output's clock error " << stats.clockErrorFrames << "\n";
    EXPECT_LE(std::abs(landing.first), 4.0);
    EXPECT_LE(std::abs(landing.last), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Cycles, OutputQuantum,
                         ::testing::Values(Case{"graph at 1024", 1024, false}, Case{"graph at 256", 256, false},
                                           Case{"graph moves to 256 mid-show", 256, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.recorderCycle == 1024 ? std::string("Graph1024")
                                    : info.param.recorderJoinsLate   ? std::string("Graph256MidShow")
                                                                     : std::string("Graph256");
                         });

} // namespace
} // namespace lumetra
