#include "engine/core/render_fixture.h"

namespace lumetra::testing {
namespace {

class OutputOpenTest : public RenderTest {
protected:
    OutputOpenTest() { makeRing(6, 48000, 4800, 100000); }
};

TEST_F(OutputOpenTest, RefusesBadIndexOrChannelCountAsInvalidArguments) {
    struct Case {
        const char* name;
        int32_t outputIndex;
        int32_t channels;
    };
    const Case cases[] = {
        {"output index 2", 2, 2},
        {"output index -1", -1, 2},
        {"257 channels", 0, 257},
        {"0 channels", 0, 0},
    };
    const std::vector<int32_t> routes(300, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioStatus status;
        EXPECT_EQ(show_output_open(ring.get(), 1, c.outputIndex, routes.data(), c.channels, true, &status, 1.0f),
                  nullptr);
        EXPECT_EQ(status.error(), -EINVAL);
        EXPECT_FALSE(status.refusal().has_value());
    }
    EXPECT_TRUE(platform.outputs().empty());
}

TEST_F(OutputOpenTest, AcceptsTheChannelBounds) {
    const std::vector<int32_t> routes(256, 0);
    for (int32_t channels : {1, 256}) {
        SCOPED_TRACE(channels);
        AudioStatus status;
        OutputHandle output(
            show_output_open(ring.get(), 1, 1, routes.data(), channels, false, &status, 1.0f));
        EXPECT_NE(output, nullptr);
        EXPECT_TRUE(status.ok());
    }
}

TEST_F(OutputOpenTest, PassesThePlatformsFailingStatusOn) {
    platform.devices[0].startOutputStatus = AudioStatus::failed(-10851);
    const std::vector<int32_t> routes = portRoutes(2);
    AudioStatus status;
    EXPECT_EQ(show_output_open(ring.get(), 1, 0, routes.data(), 2, true, &status, 1.0f), nullptr);
    EXPECT_EQ(status.error(), -10851);

    status = {};
    EXPECT_EQ(show_output_open(ring.get(), 99, 0, routes.data(), 2, true, &status, 1.0f), nullptr);
    EXPECT_EQ(status.error(), statusBadDevice);
    EXPECT_TRUE(platform.outputs().empty());
}

TEST_F(OutputOpenTest, StartsTheDeviceWithTheRingRateAndStopsItOnClose) {
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct" : "converting");
        const std::vector<int32_t> routes = portRoutes(4);
        AudioStatus status;
        ShowOutput* output = show_output_open(ring.get(), 2, 1, routes.data(), 4, direct, &status, 0.5f);
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(status.ok());
        const FakeOutputStream& stream = *platform.outputs().back();
        EXPECT_EQ(stream.device, 2u);
        EXPECT_EQ(stream.channels, 4u);
        EXPECT_EQ(stream.sampleRate, 48000u);
        EXPECT_EQ(stream.direct, direct);

        // The platform's callback reaches this output's render.
        DeviceBuffers buffers = DeviceBuffers::interleaved(4, 16);
        const ShowTimeStamp stamp = stampOfFrame(ring.get(), 0);
        stream.render(&stamp, 16, buffers.list());
        stream.render(&stamp, 16, buffers.list());
        EXPECT_EQ(show_output_stats(output).callbacks, 2u);

        EXPECT_FALSE(stream.stopped);
        show_output_close(output);
        EXPECT_TRUE(stream.stopped);
    }
    EXPECT_EQ(platform.strayStops(), 0);
    show_output_close(nullptr);
}

TEST_F(OutputOpenTest, KeepsItsOwnCopyOfTheRoutes) {
    writeRamp(ring.get(), 0, 64);
    show_ring_arm(ring.get(), testAnchor);
    std::vector<int32_t> routes = {2, 1};
    ShowOutput* output = open(0, routes);
    // Overwrites the caller's routes after the open. An output still reading them would play
    // silence, while its own copy {2, 1} gives lane 1 on channel 0 and lane 0 on channel 1.
    routes = {0, 0};

    DeviceBuffers buffers = DeviceBuffers::interleaved(2, 8);
    renderAt(output, 0, buffers);
    for (uint32_t j = 0; j < 8; ++j) {
        EXPECT_EQ(buffers.sample(j, 0), rampValue(j, 1, 6));
        EXPECT_EQ(buffers.sample(j, 1), rampValue(j, 0, 6));
    }
}

} // namespace
} // namespace lumetra::testing
