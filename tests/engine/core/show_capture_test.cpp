// Loopback capture: opening limits, what the callback stores, refuses and
// counts, and the host time of the first stored frame.
#include "engine/core/show_engine.h"
#include "support/fake_audio_platform.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumetra::testing {
namespace {

// Ties the handle to show_capture_free, so a test that returns early from a failed ASSERT still
// releases its capture.
struct CaptureDeleter {
    void operator()(ShowCapture* capture) const { show_capture_free(capture); }
};
using CaptureHandle = std::unique_ptr<ShowCapture, CaptureDeleter>;

constexpr int32_t rate = 48000;

ShowTimeStamp validStamp(uint64_t hostTime) {
    return ShowTimeStamp{hostTime, SHOW_TIME_HOST_VALID};
}

// Frames whose samples count up from `first`, so each stored value tells
// where it came from.
std::vector<float> countingFrames(uint32_t frames, uint32_t channels, float first) {
    // One factor is widened before the multiplication, so the product is computed in size_t and
    // not in 32 bits.
    std::vector<float> samples(size_t(frames) * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = first + float(i);
    }
    return samples;
}

class CaptureTest : public ::testing::Test {
protected:
    CaptureTest() { platform.addDevice(7, "Loopback"); }

    // Expects the open to succeed. `status` starts at -1, so the 0 checked below must have been
    // written by the call. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    ShowCapture* open(int32_t channels, int32_t frames) {
        int32_t status = -1;
        capture.reset(show_capture_open(7, channels, rate, frames, &status));
        EXPECT_NE(capture, nullptr);
        EXPECT_EQ(status, 0);
        return capture.get();
    }

    // The stream of the latest successful open. Call it only after one, since back() on an empty
    // list is undefined.
    const FakeCaptureStream& stream() const { return *platform.captures().back(); }

    // The samples live only until this returns, so whatever a test reads from the recording later
    // must have been copied during the callback.
    void deliver(uint64_t hostTime, uint32_t frames, uint32_t channels, float first = 1.0f) {
        const std::vector<float> samples = countingFrames(frames, channels, first);
        const ShowTimeStamp stamp = validStamp(hostTime);
        stream().deliver(&stamp, samples.data(), frames, channels);
    }

    // Members are destroyed in reverse order: the capture is freed first, while the platform it
    // was opened on is still installed.
    FakeAudioPlatform platform;
    ScopedAudioPlatform installed{platform};
    CaptureHandle capture;
};

TEST_F(CaptureTest, RefusesBadShapesAsInvalidArguments) {
    struct Case {
        const char* name;
        int32_t channels;
        int32_t frames;
    };
    const Case cases[] = {
        {"three channels", 3, 1000},
        {"no channels", 0, 1000},
        {"no frames", 2, 0},
        {"more than 30 seconds", 2, 30 * rate + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t status = 0;
        EXPECT_EQ(show_capture_open(7, c.channels, rate, c.frames, &status), nullptr);
        EXPECT_EQ(status, -EINVAL);
    }
    EXPECT_TRUE(platform.captures().empty());
}

TEST_F(CaptureTest, StartsTheDeviceAndStopsItOnce) {
    ShowCapture* opened = open(2, 30 * rate);
    EXPECT_EQ(stream().device, 7u);
    EXPECT_EQ(stream().channels, 2u);
    EXPECT_EQ(stream().sampleRate, uint32_t(rate));
    show_capture_stop(opened);
    EXPECT_TRUE(stream().stopped);
    // The second stop and the free both meet a capture that is already stopped. Neither may stop
    // the device again, which would show in strayStops.
    show_capture_stop(opened);
    capture.reset();
    EXPECT_EQ(platform.strayStops(), 0);
    show_capture_free(nullptr);
}

TEST_F(CaptureTest, PassesThePlatformsFailingStatusOn) {
    // Set before the open, because starting the device is part of opening.
    platform.devices[0].startCaptureStatus = -50;
    int32_t status = 0;
    EXPECT_EQ(show_capture_open(7, 2, rate, rate, &status), nullptr);
    EXPECT_EQ(status, -50);
    EXPECT_TRUE(platform.captures().empty());
}

TEST_F(CaptureTest, RecordsInterleavedFramesUpToCapacityExactly) {
    ShowCapture* opened = open(2, 1000);
    // Each delivery holds 400 * 2 = 800 samples, so starting at 1, 801 and 1601 keeps the count
    // unbroken across callbacks.
    deliver(5000, 400, 2, 1.0f);
    deliver(6000, 400, 2, 801.0f);
    deliver(7000, 400, 2, 1601.0f);  // only 200 fit
    EXPECT_EQ(show_capture_frames(opened), 1000);
    // The recording is full. These samples start at 5000, so an overwrite would show in the loop
    // below, and a full recording is not counted as an error.
    deliver(8000, 400, 2, 5000.0f);
    EXPECT_EQ(show_capture_frames(opened), 1000);
    EXPECT_EQ(show_capture_errors(opened), 0);

    const float* recording = show_capture_buffer(opened);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(recording[i], float(i + 1)) << i;
    }
    EXPECT_EQ(show_capture_first_host(opened), 5000u);
}

TEST_F(CaptureTest, RefusedCallbacksCountOneErrorAndStoreNothing) {
    struct Case {
        const char* name;
        uint32_t frames;
        ShowTimeStamp stamp;
        uint32_t channels;
    };
    const Case cases[] = {
        {"8193 frames", 8193, validStamp(100), 1},
        {"host time not valid", 16, ShowTimeStamp{100, 0}, 1},
        {"channel count differs", 16, validStamp(100), 2},
    };
    // One capture serves all rows, so the error count grows by exactly one per row while the
    // recording stays empty.
    ShowCapture* opened = open(1, rate);
    int32_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = countingFrames(c.frames, c.channels, 1.0f);
        stream().deliver(&c.stamp, samples.data(), c.frames, c.channels);
        EXPECT_EQ(show_capture_errors(opened), ++errors);
        EXPECT_EQ(show_capture_frames(opened), 0);
        EXPECT_EQ(show_capture_first_host(opened), 0u);
    }
    stream().deliver(nullptr, nullptr, 0, 1);
    EXPECT_EQ(show_capture_errors(opened), errors + 1);

    // Earlier refusals do not block the capture, and 8192 frames are accepted where 8193 were not.
    deliver(200, 8192, 1);
    EXPECT_EQ(show_capture_frames(opened), 8192);
    EXPECT_EQ(show_capture_errors(opened), errors + 1);
}

TEST_F(CaptureTest, FirstHostTimeBelongsToTheFirstStoringCallback) {
    ShowCapture* opened = open(1, rate);
    const ShowTimeStamp invalid{111, 0};
    stream().deliver(&invalid, nullptr, 0, 1);
    deliver(222, 0, 1);  // nothing stored yet
    EXPECT_EQ(show_capture_first_host(opened), 0u);
    // Callback 111 was refused and 222 brought no frames, so 333 is the first to store any. The
    // later 444 must not replace it.
    deliver(333, 64, 1);
    deliver(444, 64, 1);
    EXPECT_EQ(show_capture_first_host(opened), 333u);
    EXPECT_EQ(show_capture_frames(opened), 128);
}

TEST_F(CaptureTest, RecordingStaysReadableAfterStop) {
    ShowCapture* opened = open(1, 100);
    deliver(10, 50, 1, 7.0f);
    show_capture_stop(opened);
    EXPECT_EQ(show_capture_frames(opened), 50);
    // The samples run from 7, so frame 49 holds 7 + 49 = 56. The buffer stays valid until the
    // capture is freed.
    EXPECT_EQ(show_capture_buffer(opened)[49], 56.0f);
}

} // namespace
} // namespace lumetra::testing
