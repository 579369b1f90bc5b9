// One disk-side writer and two rendering readers on one small ring at full
// speed: a reader may miss frames, but every frame it emits must be one
// whole frame, never lanes of two different frames. Meant to run under
// ThreadSanitizer as well.
#include "engine/core/render_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lumetra::testing {
namespace {

constexpr int32_t lanes = 66;         // 64 ports and the preview pair
constexpr int32_t deviceChannels = 64;
constexpr int32_t capacity = 16;      // small, so the writer laps the readers often
constexpr uint32_t bufferFrames = 8;

struct ReaderResult {
    uint64_t acceptedFrames = 0;
    uint64_t tornFrames = 0;
};

// Renders buffers aimed just behind the writer and checks every emitted
// frame against the frame number it was rendered at.
void readUntil(ShowOutput* output, const ShowRing* ring, const std::atomic<int64_t>& writerHead,
               const std::atomic<bool>& done, ReaderResult& result) {
    DeviceBuffers buffers = DeviceBuffers::interleaved(deviceChannels, bufferFrames);
    while (!done.load(std::memory_order_acquire)) {
        const int64_t head = writerHead.load(std::memory_order_acquire);
        const ShowTimeStamp stamp = stampOfFrame(ring, head - capacity / 2);
        show_output_render(output, &stamp, bufferFrames, buffers.list());
        const int64_t start = show_output_stats(output).nextFrame - bufferFrames;
        for (uint32_t j = 0; j < bufferFrames; ++j) {
            if (buffers.frameSilent(j)) {
                continue;
            }
            bool whole = true;
            for (int32_t k = 0; k < deviceChannels; ++k) {
                whole = whole && buffers.sample(j, uint32_t(k)) == rampValue(start + j, k, lanes);
            }
            ++(whole ? result.acceptedFrames : result.tornFrames);
        }
    }
}

class RingConcurrencyTest : public RenderTest {};

TEST_F(RingConcurrencyTest, ReadersNeverEmitATornFrame) {
    makeRing(lanes, 48000, capacity, int64_t(1) << 40);
    show_ring_arm(ring.get(), testAnchor);
    // Both readers own every frame, so both emit what they accept.
    ShowOutput* first = open(0, portRoutes(deviceChannels));
    ShowOutput* second = open(0, portRoutes(deviceChannels));
    writeRamp(ring.get(), 0, capacity);

    std::atomic<int64_t> writerHead{capacity};
    std::atomic<bool> done{false};
    ReaderResult results[2];
    std::thread readers[] = {
        std::thread(readUntil, first, ring.get(), std::cref(writerHead), std::cref(done), std::ref(results[0])),
        std::thread(readUntil, second, ring.get(), std::cref(writerHead), std::cref(done), std::ref(results[1])),
    };
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    int64_t head = capacity;
    while (std::chrono::steady_clock::now() < stopAt) {
        for (int i = 0; i < 64; ++i) {
            writeRamp(ring.get(), head, 1);
            ++head;
            writerHead.store(head, std::memory_order_release);
        }
    }
    done.store(true, std::memory_order_release);
    for (std::thread& reader : readers) {
        reader.join();
    }

    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r == 0 ? "first reader" : "second reader");
        EXPECT_EQ(results[r].tornFrames, 0u);
        EXPECT_GT(results[r].acceptedFrames, 0u);
    }
}

} // namespace
} // namespace lumetra::testing
