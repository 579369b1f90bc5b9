// Proves that the render and capture callbacks allocate nothing: this test
// program replaces the global operator new/delete (and, in builds without a
// sanitizer, malloc/calloc/realloc) with versions that count every
// allocation made by a thread inside a real-time section.
//
// Limitations: AddressSanitizer owns malloc, so under it only operator new
// is watched; ThreadSanitizer owns operator new as well, so under it the
// watch is off and these tests are skipped. The unsanitized (Release) build
// of this program watches both.
#include "engine/core/render_fixture.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang announces its sanitizers through __has_feature and GCC through the __SANITIZE_ macros, so
// both are asked. With this defined, the malloc family further down is not replaced.
#define LUMETRA_MALLOC_OWNED_BY_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMETRA_MALLOC_OWNED_BY_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Set for the thread sanitizer alone. It removes the operator new and delete replacements and
// makes the fixture skip its tests.
#define LUMETRA_NEW_OWNED_BY_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define LUMETRA_NEW_OWNED_BY_SANITIZER 1
#endif

namespace {

// Constant-initialized, so reading it from inside malloc needs no set-up.
thread_local bool inRealTimeSection = false;
// One counter serves all threads, while the flag above belongs to each thread, so only threads
// inside a section add to it. Relaxed order is enough because no other data is published through
// the count.
std::atomic<int> realTimeAllocations{0};

// Runs inside malloc itself, so it must not allocate: that would call malloc again without end.
[[maybe_unused]] void noteAllocation() {
    if (inRealTimeSection) {
        realTimeAllocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// malloc may return null for size 0, but operator new must return a real pointer, so 0 becomes 1.
// Where malloc is replaced as well, the call below is counted a second time.
[[maybe_unused]] void* allocate(std::size_t size) {
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}

[[maybe_unused]] void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    noteAllocation();
    const std::size_t align = std::size_t(alignment);
    // aligned_alloc expects a multiple of the alignment, so the size is rounded up: 100 bytes at
    // 64 give 163 / 64 = 2, times 64 = 128. Size 0 stays 0 and is raised to one alignment unit on
    // the next line.
    const std::size_t rounded = (size + align - 1) / align * align;
    return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

// The ordinary forms of operator new must report failure by exception. The nothrow forms skip this
// step and pass the null on.
[[maybe_unused]] void* orThrow(void* memory) {
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

// Marks the calling thread as a device callback for one scope.
class RealTimeSection {
public:
    RealTimeSection() { inRealTimeSection = true; }
    // The flag is cleared, not put back to an earlier value, so sections must not be nested: the
    // end of an inner one would stop the watch for the outer one.
    ~RealTimeSection() { inRealTimeSection = false; }
};

} // namespace

#ifndef LUMETRA_NEW_OWNED_BY_SANITIZER
// The single, array, aligned and nothrow forms are all replaced, so an allocation is counted
// whichever form a callee uses.
void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return orThrow(allocateAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(size, a);
}
// Memory from malloc and from aligned_alloc is both released with free, so all forms of delete can
// share it. Releases are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif

#ifndef LUMETRA_MALLOC_OWNED_BY_SANITIZER
// glibc lets a program replace malloc; these forward to glibc's own.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);

void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
// Counted on every call, even when the block could shrink or stay where it is.
void* realloc(void* memory, std::size_t size) {
    noteAllocation();
    return __libc_realloc(memory, size);
}
// Replaced together with the three above so that the whole family goes through glibc's own heap.
void free(void* memory) {
    __libc_free(memory);
}
}
#endif

namespace lumetra::testing {
namespace {

// Escapes allocations so the compiler cannot drop them.
void* volatile sink = nullptr;

class NoAllocationTest : public RenderTest {
protected:
    void SetUp() override {
#ifdef LUMETRA_NEW_OWNED_BY_SANITIZER
        // A skip raised in SetUp also keeps the test body from running.
        GTEST_SKIP() << "ThreadSanitizer owns operator new: allocations cannot be watched";
#endif
    }
};

TEST_F(NoAllocationTest, TheWatchSeesAllocationsInsideASection) {
    const int before = realTimeAllocations.load();
    {
        RealTimeSection section;
        // Calling the operator directly, with the result stored in a volatile, keeps the
        // allocation from being optimized away as a new expression could be.
        sink = ::operator new(32);
    }
    ::operator delete(sink);
    const int afterNew = realTimeAllocations.load();
    EXPECT_GT(afterNew, before);  // operator new over a watched malloc counts twice
#ifndef LUMETRA_MALLOC_OWNED_BY_SANITIZER
    {
        RealTimeSection section;
        sink = std::malloc(32);
    }
    std::free(sink);
    // A direct malloc passes through one counting layer only, so the rise is exactly one.
    EXPECT_EQ(realTimeAllocations.load(), afterNew + 1);
#endif
    // Takes the deliberate allocations back out of the shared counter.
    realTimeAllocations.store(before);
}

TEST_F(NoAllocationTest, RenderAndCaptureCallbacksAllocateNothing) {
    platform.addDevice(3, "Loopback");
    makeRing(10, 48000, 8000, 200'000);
    ShowOutput* a = open(0, portRoutes(8));
    ShowOutput* b = open(1, {1, 2, -2, -1, 0, 0, 0, 0});
    ShowOutput* badRoutes = open(0, {1, 99});
    int32_t status = -1;
    ShowCapture* capture = show_capture_open(3, 2, 48000, 48000, &status);
    ASSERT_NE(capture, nullptr);
    const FakeOutputStream& streamA = *platform.outputs()[0];
    const FakeCaptureStream& captureStream = *platform.captures()[0];

    DeviceBuffers interleaved = DeviceBuffers::interleaved(8, 256);
    DeviceBuffers pair = DeviceBuffers::interleaved(2, 256);
    DeviceBuffers wrong = DeviceBuffers::interleaved(3, 256);
    std::vector<float> captured(8193 * 2, 0.25f);
    realTimeAllocations.store(0);

    auto renderOne = [&](ShowOutput* output, int64_t frame, DeviceBuffers& buffers) {
        const ShowTimeStamp stamp = stampOfFrame(ring.get(), frame);
        RealTimeSection section;
        show_output_render(output, &stamp, 0, buffers.list());
    };
    auto captureOne = [&](uint64_t hostTime, uint32_t frames, uint32_t flags) {
        const ShowTimeStamp stamp{hostTime, flags};
        RealTimeSection section;
        captureStream.deliver(&stamp, captured.data(), frames, 2);
    };

    renderOne(a, 0, interleaved);  // not armed yet
    show_ring_arm(ring.get(), testAnchor);
    show_ring_set_switch(ring.get(), 0, -1);
    int64_t written = 0;
    for (int64_t i = 0; i < 40; ++i) {
        const int64_t frame = i * 256 - 128;
        // The disk side keeps 4000 frames ahead but never fills 5000...5999.
        for (; written < frame + 4000; written += 500) {
            if (written < 5000 || written >= 6000) {
                writeRamp(ring.get(), written, 500);
            }
        }
        if (i == 10) {
            show_ring_set_switch(ring.get(), 1, 3000);
        }
        if (i == 25) {
            show_ring_shift(ring.get(), -5000);  // both outputs resync
        }
        renderOne(b, frame, interleaved);
        renderOne(a, frame + 30 * (i % 3), interleaved);
        renderOne(badRoutes, frame, pair);
        renderOne(a, frame, wrong);  // malformed
        {
            const ShowTimeStamp stamp = stampOfFrame(ring.get(), frame);
            RealTimeSection section;
            streamA.render(&stamp, 256, interleaved.list());
        }
        captureOne(1000 + uint64_t(i), i == 7 ? 8193 : 4096, i == 9 ? 0 : SHOW_TIME_HOST_VALID);
    }

    EXPECT_EQ(realTimeAllocations.load(), 0);
    // The run went through the paths it was meant to.
    const ShowOutputStats statsA = show_output_stats(a);
    const ShowOutputStats statsB = show_output_stats(b);
    EXPECT_GT(statsA.signalFrames, 0u);
    EXPECT_GT(statsB.signalFrames, 0u);
    EXPECT_GT(statsA.missingFrames, 0u);
    EXPECT_GT(statsA.malformedBuffers, 0u);
    EXPECT_GT(statsA.resyncs + statsB.resyncs, 0u);
    EXPECT_GT(show_output_stats(badRoutes).missingFrames, 0u);
    EXPECT_EQ(show_capture_frames(capture), 48000);
    EXPECT_EQ(show_capture_errors(capture), 2);
    show_capture_free(capture);
}

} // namespace
} // namespace lumetra::testing
