// Through the private audio server (scripts/audio-server): the engine's
// outputs and captures on its loopback devices. Skipped when no such server
// is reachable.
#include "engine/core/show_engine.h"
#include "engine/platform/output_device.h"

#include "support/audio_server.h"
#include "support/loopback_devices_fixture.h"
#include "support/show_recording.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

using lumetra::testing::usePrivateServerWhenNoneIsNamed;

constexpr int32_t rate = 48000;
constexpr float gain = 0.5f; // a power of two keeps every sample exact

// Frame f of the test ramp on lane 0; lane 1 carries its negative. Never
// zero, exact in 32-bit float, and it tells the frame number modulo the
// period.
constexpr int64_t rampPeriod = 65536;
float ramp(int64_t frame) { return float(frame % rampPeriod + 1) / 131072.0f; }

// The suite keeps its name; the fixture serves every suite on the loopbacks.
using AudioServer = testing::LoopbackDevicesTest;
using testing::deviceNamed;

// A show of `frames` ramp frames in a ring of 4 lanes (2 ports + preview).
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

struct Recording {
    std::vector<float> samples; // 2 interleaved channels
    uint64_t firstHostTime = 0;
    int32_t errors = 0;
};

Recording takeRecording(ShowCapture* capture) {
    show_capture_stop(capture);
    Recording recording;
    const int32_t frames = show_capture_frames(capture);
    const float* buffer = show_capture_buffer(capture);
    recording.samples.assign(buffer, buffer + size_t(frames) * 2);
    recording.firstHostTime = show_capture_first_host(capture);
    recording.errors = show_capture_errors(capture);
    show_capture_free(capture);
    return recording;
}

// A run of non-silent frames of a recording: where it starts in the
// recording, the show frame it starts with, and its length. Every frame of a
// run must be the ramp times the gain, frame after frame.
struct SoundingRun {
    int64_t at = -1;
    int64_t firstFrame = -1;
    int64_t length = 0;
};

// The ramp frame (modulo its period) a sample of channel 1 (sign 1) or 2
// (sign −1) holds; -1 when it holds none.
int64_t rampFrameOf(float sample, float sign) {
    const int64_t frame = std::lround(double(sample) * sign / gain * 131072.0) - 1;
    return frame >= 0 && sample == sign * ramp(frame) * gain ? frame : -1;
}

// The runs of a recording in order: a gap or a jump in the ramp starts a new
// one. As the loopback's ports are separate, a stalled cycle can miss one
// of them: a frame silent in one channel, or holding the ramp of different
// frames in its two channels, is a gap too. A sample that is no ramp value
// at all fails at once.
std::vector<SoundingRun> soundingRuns(const Recording& recording) {
    const auto frames = int64_t(recording.samples.size() / 2);
    std::vector<SoundingRun> runs;
    for (int64_t k = 0; k < frames; ++k) {
        const float left = recording.samples[size_t(k) * 2];
        const float right = recording.samples[size_t(k) * 2 + 1];
        if (left == 0.0f && right == 0.0f) {
            continue;
        }
        const int64_t leftFrame = rampFrameOf(left, 1.0f);
        const int64_t rightFrame = rampFrameOf(right, -1.0f);
        if ((left != 0.0f && leftFrame < 0) || (right != 0.0f && rightFrame < 0)) {
            ADD_FAILURE() << "recording frame " << k << " came back as " << left << ", " << right
                          << ", which is no ramp frame";
            return runs;
        }
        if (leftFrame != rightFrame) {
            continue;  // one port silent or a quantum behind the other
        }
        // A capture that lost a quantum to a stalled thread skips ahead in
        // the ramp without a silent gap: that is a new run as well.
        if (runs.empty() || runs.back().at + runs.back().length != k ||
            leftFrame != (runs.back().firstFrame + runs.back().length) % rampPeriod) {
            runs.push_back({k, leftFrame, 0});
        }
        ++runs.back().length;
    }
    return runs;
}

// The server or the virtual machine can stall a real-time thread for a few
// quanta, which leaves a gap in the loopback. Such an attempt is run again
// (gapAttempts in all); the last one checks what the gaps leave checkable.
// Wrong samples fail at once.
template <typename Attempt>
void withRetryOnGaps(Attempt attempt) {
    for (int tries = 1;; ++tries) {
        const bool gapless = attempt(tries == testing::gapAttempts);
        if (gapless || tries == testing::gapAttempts || ::testing::Test::HasFailure()) {
            return;
        }
        testing::sayRetryAfterGap();
    }
}

// Host time of recording frame `at`, in ring frames relative to the anchor.
double framesAfterAnchor(const Recording& recording, int64_t at, uint64_t anchor) {
    return (double(recording.firstHostTime) - double(anchor)) * rate / 1e9 + double(at);
}

ShowCapture* openCapture(const OutputDevice& device, int32_t seconds) {
    int32_t status = 0;
    ShowCapture* capture = show_capture_open(device.id, 2, rate, seconds * rate, &status);
    EXPECT_NE(capture, nullptr) << "capture status " << status;
    return capture;
}

void waitUntilPlayed(ShowRing* ring, int64_t frames) {
    while (show_ring_position(ring) < frames + rate / 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The ramp of `frames` frames played once on `device` from 0.4 s ahead
// while `captureSeconds` of it are recorded, with the output's figures at
// the end; nothing when the output or the capture did not open (the
// failure is already reported).
struct PlayedRamp {
    Recording recording;
    ShowOutputStats stats;
    uint64_t anchor = 0;
};

std::optional<PlayedRamp> playRamp(const OutputDevice& device, int64_t frames, int32_t captureSeconds) {
    ShowRing* ring = rampRing(frames);
    ShowCapture* capture = openCapture(device, captureSeconds); // recording first: it may miss its first quantum
    const int32_t routes[] = {1, 2};
    AudioStatus status;
    ShowOutput* output = show_output_open(ring, device.id, 0, routes, 2, !device.isVirtual(), &status, gain);
    EXPECT_NE(output, nullptr) << "output status " << status.error();
    if (capture == nullptr || output == nullptr) {
        show_output_close(output);
        show_capture_free(capture);
        show_ring_free(ring);
        return std::nullopt;
    }
    PlayedRamp played;
    played.anchor = show_host_plus_seconds(show_host_time(), 0.4);
    show_ring_arm(ring, played.anchor);
    waitUntilPlayed(ring, frames);
    played.stats = show_output_stats(output);
    show_output_close(output);
    played.recording = takeRecording(capture);
    show_ring_free(ring);
    return played;
}

// One quantum of the graph the streams run, with room for one more from a
// stalled thread.
constexpr double quantumFrames = double(testing::loopbackQuantumFrames);
// A recorder and an output on one graph are stamped from the same cycle, so
// frame 0 comes back where the host time predicts it within a millisecond
// (measured: within one frame); a quantum lost before it is run again.
constexpr double placementFrames = 48;

TEST_F(AudioServer, RampComesBackBitExactAtTheFrameTheHostTimePredicts) {
    const OutputDevice& a = device("Lumetra Loopback A");
    const int64_t frames = 2 * rate;
    withRetryOnGaps([&](bool last) {
        const std::optional<PlayedRamp> played = playRamp(a, frames, 5);
        if (!played) {
            return true;
        }
        const auto& [recording, stats, anchor] = *played;

        const std::vector<SoundingRun> runs = soundingRuns(recording);
        // Lost quanta leave more than one run, or one that starts after
        // frame 0 or ends early.
        const bool whole = runs.size() == 1 && runs[0].firstFrame == 0 && runs[0].length == frames;
        if (!whole && !last) {
            return false;
        }
        if (runs.empty()) {
            ADD_FAILURE() << "the recording is silent";
            return true;
        }
        // The recording is placed by the stamp of its first frame only: a
        // quantum the capture lost in the silence before the ramp shifts
        // every later frame against it, and nothing in the samples shows it.
        // Such an attempt is run again; the last one must be within placementFrames.
        const double offset = framesAfterAnchor(recording, runs[0].at, anchor);
        if (std::abs(offset) > placementFrames && !last) {
            std::cout << "[ note     ] frame 0 recorded " << offset << " frames after the anchor\n";
            return false;
        }
        EXPECT_EQ(runs[0].firstFrame, 0);
        if (runs.size() == 1) {
            EXPECT_EQ(runs[0].length, frames);
        } else {
            // Every attempt lost quanta to a stalled machine; what did come
            // back is still the ramp, exact and in order (soundingRuns).
            std::cout << "[ note     ] the loopback lost quanta in every attempt: " << runs.size()
                      << " runs in the last\n";
        }
        EXPECT_EQ(recording.errors, 0);
        EXPECT_LE(std::abs(offset), placementFrames) << "frame 0 recorded " << offset << " frames after the anchor";
        RecordProperty("recordedFrameZeroOffsetFrames", std::to_string(offset));
        EXPECT_EQ(stats.missingFrames, 0u);
        EXPECT_EQ(stats.resyncs, 0u);
        EXPECT_EQ(stats.malformedBuffers, 0u);
        EXPECT_EQ(stats.signalFrames, uint64_t(frames));
        return true;
    });
}

// "Lumetra ALSA 32" reports the latency of a real interface: one quantum of
// its buffer and the 2048 frames of converter delay scripts/audio-server
// gives it. What its monitor records in a cycle is what the device presents
// that much later, so frame 0 must reach the monitor that much before the
// anchor for the device to present it at the anchor.
constexpr double alsa32LatencyFrames = quantumFrames + 2048;

TEST_F(AudioServer, ADeviceThatReportsLatencyIsPlayedThatFarAheadSoFrameZeroIsPresentedAtTheAnchor) {
    const std::optional<OutputDevice> device = deviceNamed(devices_, "Lumetra ALSA 32");
    if (!device) {
        GTEST_SKIP() << "the private audio server has no Lumetra ALSA 32";
    }
    const int64_t frames = rate;
    withRetryOnGaps([&](bool last) {
        const std::optional<PlayedRamp> played = playRamp(*device, frames, 4);
        if (!played) {
            return true;
        }
        const Recording& recording = played->recording;
        const uint64_t anchor = played->anchor;

        const std::vector<SoundingRun> runs = soundingRuns(recording);
        if (runs.empty()) {
            ADD_FAILURE() << "the monitor recorded nothing";
            return true;
        }
        // Only a recording whose frame 0 came through in its first cycle
        // places it; a quantum lost before it is run again.
        const double presented = framesAfterAnchor(recording, runs[0].at, anchor) + alsa32LatencyFrames;
        const bool placed = runs[0].firstFrame == 0 && std::abs(presented) <= quantumFrames;
        if (!placed && !last) {
            std::cout << "[ note     ] frame 0 presented " << presented << " frames after the anchor\n";
            return false;
        }
        EXPECT_EQ(runs[0].firstFrame, 0);
        EXPECT_EQ(recording.errors, 0);
        EXPECT_LE(std::abs(presented), quantumFrames)
            << "frame 0 is presented " << presented << " frames after the anchor";
        RecordProperty("presentedFrameZeroOffsetFrames", std::to_string(presented));
        return true;
    });
}

TEST_F(AudioServer, SwitchHandsTheRampFromOneDeviceToTheOtherAtTheFrame) {
    const OutputDevice& a = device("Lumetra Loopback A");
    const OutputDevice& b = device("Lumetra Loopback B");
    const int64_t frames = 3 * rate;
    const int64_t cut = rate + 1234;
    withRetryOnGaps([&](bool last) {
        ShowRing* ring = rampRing(frames);
        ShowCapture* captureA = openCapture(a, 6);
        ShowCapture* captureB = openCapture(b, 6);
        show_ring_set_switch(ring, 1, cut);
        const int32_t routes[] = {1, 2};
        AudioStatus status;
        ShowOutput* outputA = show_output_open(ring, a.id, 0, routes, 2, !a.isVirtual(), &status, gain);
        EXPECT_NE(outputA, nullptr) << "output A status " << status.error();
        ShowOutput* outputB = show_output_open(ring, b.id, 1, routes, 2, !b.isVirtual(), &status, gain);
        EXPECT_NE(outputB, nullptr) << "output B status " << status.error();
        if (captureA == nullptr || captureB == nullptr || outputA == nullptr || outputB == nullptr) {
            show_output_close(outputA);
            show_output_close(outputB);
            show_capture_free(captureA);
            show_capture_free(captureB);
            show_ring_free(ring);
            return true;
        }
        show_ring_arm(ring, show_host_plus_seconds(show_host_time(), 0.4));
        waitUntilPlayed(ring, frames);
        const ShowOutputStats statsA = show_output_stats(outputA);
        const ShowOutputStats statsB = show_output_stats(outputB);
        show_output_close(outputA);
        show_output_close(outputB);
        const Recording recordingA = takeRecording(captureA);
        const Recording recordingB = takeRecording(captureB);
        show_ring_free(ring);

        const std::vector<SoundingRun> runsA = soundingRuns(recordingA);
        const std::vector<SoundingRun> runsB = soundingRuns(recordingB);
        // Lost quanta leave more than one run, or one that starts or ends
        // away from frame 0, the cut or the end.
        const bool whole = runsA.size() == 1 && runsB.size() == 1 && runsA[0].firstFrame == 0 &&
                           runsA[0].length == cut && runsB[0].firstFrame == cut &&
                           runsB[0].firstFrame + runsB[0].length == frames;
        if (!whole && !last) {
            return false;
        }
        if (runsA.empty() || runsB.empty()) {
            ADD_FAILURE() << "a recording is silent";
            return true;
        }
        // Together the two recordings hold the ramp once: A up to the cut,
        // B from it on.
        EXPECT_EQ(runsA[0].firstFrame, 0);
        EXPECT_EQ(runsA.back().firstFrame + runsA.back().length, cut) << "A's last frame is the one before the cut";
        EXPECT_EQ(runsB[0].firstFrame, cut) << "B's first frame is the cut";
        if (runsA.size() == 1 && runsB.size() == 1) {
            EXPECT_EQ(runsA[0].length, cut);
            EXPECT_EQ(runsB[0].firstFrame + runsB[0].length, frames);
        } else {
            // Every attempt lost quanta to a stalled machine; the frames on
            // both sides of the cut still came back where they belong.
            std::cout << "[ note     ] the loopback lost quanta in every attempt: " << runsA.size() << " and "
                      << runsB.size() << " runs in the last\n";
        }
        EXPECT_EQ(statsA.signalFrames + statsB.signalFrames, uint64_t(frames));
        EXPECT_EQ(statsA.missingFrames + statsB.missingFrames, 0u);
        return true;
    });
}

TEST_F(AudioServer, AnOutputAtARateTheGraphDoesNotRunAtIsRefused) {
    const OutputDevice& a = device("Lumetra Loopback A");
    // This server runs its graph at 48 kHz only.
    ShowRing* ring = show_ring_new(4, 44100, 44100, 44100);
    const int32_t routes[] = {1, 2};
    AudioStatus status;
    ShowOutput* output = show_output_open(ring, a.id, 0, routes, 2, !a.isVirtual(), &status, gain);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(status.refusal(), AudioRefusal::rate);
    show_output_close(output);
    show_ring_free(ring);
}

// The pipewire process of the private server, as scripts/audio-server
// recorded it; 0 when unknown.
pid_t serverProcess() {
    const auto folder = testing::privateAudioServerFolder();
    if (!folder) {
        return 0;
    }
    std::ifstream file(*folder + "/pipewire.pid");
    long pid = 0;
    file >> pid;
    return pid_t(pid);
}

TEST_F(AudioServer, AServerThatStallsShowsAsDroppedFramesOfTheOutput) {
    const pid_t server = serverProcess();
    if (server <= 0 || kill(server, 0) != 0) {
        GTEST_SKIP() << "the private server's process is not known";
    }
    const OutputDevice& a = device("Lumetra Loopback A");
    const int64_t frames = 4 * rate;
    ShowRing* ring = rampRing(frames);
    const int32_t routes[] = {1, 2};
    AudioStatus status;
    ShowOutput* output = show_output_open(ring, a.id, 0, routes, 2, !a.isVirtual(), &status, gain);
    ASSERT_NE(output, nullptr) << "output status " << status.error();
    show_ring_arm(ring, show_host_plus_seconds(show_host_time(), 0.2));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const uint64_t before = show_output_stats(output).serverDropouts;
    // The whole server stops for 300 ms, up to three times. The loopback's
    // clock then catches up on its cycles back to back and the cycles this
    // stream was not finished for in time are skipped: those frames are lost
    // on the device, and counted.
    uint64_t after = before;
    for (int stall = 0; stall < 3 && after == before; ++stall) {
        kill(server, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(server, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        after = show_output_stats(output).serverDropouts;
    }
    const ShowOutputStats stats = show_output_stats(output);
    show_output_close(output);
    show_ring_free(ring);
    std::cout << "[ note     ] server dropouts before the stalls " << before << ", after " << after << "\n";
    RecordProperty("serverDropoutFrames", std::to_string(after - before));
    EXPECT_GT(after, before);
    EXPECT_LE(after - before, uint64_t(rate)) << "no more than the stalls lasted";
    EXPECT_EQ(stats.missingFrames, 0u) << "the ring itself had every frame";
}

} // namespace
} // namespace lumetra
