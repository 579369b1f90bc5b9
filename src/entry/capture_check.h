#pragma once

#include "engine/platform/output_device.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

struct ShowCapture;

namespace lumetra {

// The loopback capture test of a run: one recorder on the input side of
// every (virtual) output device, opened before the show starts, and at the
// end one raw file per device ("input-<index>.f32": headerless interleaved
// 2-channel 32-bit floats, native byte order) in a directory created for it.
// The recorders are freed with the object, on every exit of the run.
class CaptureCheck {
public:
    // Checks the test length (0.25 … 20 s) and that every device is free,
    // virtual, not the default and has two input channels; creates the
    // directory (one level, which must not exist yet) and opens the
    // recorders in device order. Throws on the first failure; recorders
    // opened so far are freed, the directory stays. `waitSeconds` is how long
    // the show starts after the recorders (a shared start time): they record
    // from now, so they hold that wait too (at most 900 s, the longest a run
    // may wait for its start).
    CaptureCheck(const std::filesystem::path& directory, std::optional<double> seconds, double waitSeconds,
                 const std::vector<OutputDevice>& devices, int64_t rate);
    ~CaptureCheck();
    CaptureCheck(const CaptureCheck&) = delete;
    CaptureCheck& operator=(const CaptureCheck&) = delete;

    // Frames each recorder may hold: (wait + seconds + 3) × rate.
    [[nodiscard]] int32_t capacity() const { return capacity_; }

    // Stops every recorder, writes its file and returns one summary entry per
    // device in order: "file", "frames", "firstHost", "errors". Throws when a
    // recorder received nothing or a file cannot be written.
    [[nodiscard]] nlohmann::json results();

private:
    void freeAll();

    std::filesystem::path directory_;
    std::vector<ShowCapture*> captures_;
    int32_t capacity_ = 0;
};

// The name of the capture file of the device at `index`.
[[nodiscard]] std::string captureFileName(size_t index);

} // namespace lumetra
