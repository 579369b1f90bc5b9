#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumetra::testing {

// A recorder of a loopback's capture side written straight on libpipewire,
// independent of the engine's streams: it asks its own cycle (which the
// graph then runs at when it is the shortest asked) and stamps every buffer
// with the server's time report of that cycle and the host clock at the
// callback.
class StampedRecorder {
public:
    struct Cycle {
        int64_t now = 0;           // pw_time.now: the cycle's start, CLOCK_MONOTONIC ns
        uint64_t ticks = 0;        // pw_time.ticks
        int64_t delay = 0;         // pw_time.delay, in ticks
        uint32_t frames = 0;       // frames in this buffer
        int64_t firstFrame = 0;    // index of its first frame in samples()
        int64_t calledAt = 0;      // CLOCK_MONOTONIC at the callback
    };

    // Starts recording `channels` channels of the node whose object.serial is `nodeName` at 48 kHz,
    // asking `cycleFrames` frames a cycle, for at most `seconds`. Empty
    // when the stream does not stream within 3 s.
    static std::unique_ptr<StampedRecorder> start(const std::string& nodeName, uint32_t channels,
                                                  uint32_t cycleFrames, double seconds);
    ~StampedRecorder();
    StampedRecorder(const StampedRecorder&) = delete;
    StampedRecorder& operator=(const StampedRecorder&) = delete;

    // Stops recording; the accessors below then hold what came.
    void stop();
    [[nodiscard]] const std::vector<float>& samples() const { return samples_; }
    [[nodiscard]] const std::vector<Cycle>& cycles() const { return cycles_; }
    [[nodiscard]] uint32_t channels() const { return channels_; }

    // The host time of recorded frame `k`: the start of the cycle that
    // carried it plus its place in the buffer. On a loopback the graph hands
    // a played frame to the device and to its capture side in the same
    // cycle, so this is when the device took it.
    [[nodiscard]] int64_t hostTimeOf(int64_t k) const;

private:
    StampedRecorder() = default;
    static void onProcess(void* data);

    struct Handles;
    std::unique_ptr<Handles> handles_;
    uint32_t channels_ = 0;
    std::vector<float> samples_;
    std::vector<Cycle> cycles_;
    size_t frameCapacity_ = 0;
    size_t frames_ = 0;
};

} // namespace lumetra::testing
