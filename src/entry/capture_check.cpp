#include "entry/capture_check.h"

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"
#include "engine/core/show_engine.h"
#include "engine/playback_run.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {

namespace {

bool capturable(const OutputDevice& device) {
    return device.isVirtual() && !device.isDefault && !device.inUse && device.inputChannels > 1;
}

void writeCaptureFile(const std::filesystem::path& path, const float* samples, int32_t frames) {
    // O_EXCL: a file that appeared in the new directory is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw fileSystemError(errno, "寫入", "write", path.string());
    }
    const auto* bytes = reinterpret_cast<const char*>(samples);
    // A frame is two floats, so 1000 frames make 1000 × 2 × 4 = 8000 bytes.
    size_t left = size_t(frames) * 2 * sizeof(float);
    while (left > 0) {
        const ssize_t written = ::write(fd, bytes, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of zero bytes sets no errno, so EIO takes its place; the code is saved
            // before close() can change errno.
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            throw fileSystemError(error, "寫入", "write", path.string());
        }
        bytes += written;
        left -= size_t(written);
    }
    // Closing can still report a failed write, so its result counts as well.
    if (::close(fd) != 0) {
        throw fileSystemError(errno, "寫入", "write", path.string());
    }
}

} // namespace

std::string captureFileName(size_t index) {
    return "input-" + std::to_string(index) + ".f32";
}

CaptureCheck::CaptureCheck(const std::filesystem::path& directory, std::optional<double> seconds,
                           double waitSeconds, const std::vector<OutputDevice>& devices, int64_t rate)
    : directory_(std::filesystem::absolute(directory)) {
    // A missing length yields false before it is dereferenced, and NaN fails the comparisons.
    bool allowed = seconds && *seconds >= 0.25 && *seconds <= 20;
    for (const OutputDevice& device : devices) {
        allowed = allowed && capturable(device);
    }
    require(allowed, uiText("回錄只接受未使用的虛擬端點及20秒內的明確測試範圍。",
                            "Capture needs free virtual devices and a test of 20 seconds or less."));

    // mkdir() fails on an existing path, so captures of two runs never share a directory.
    if (::mkdir(directory_.c_str(), 0777) != 0) {
        throw fileSystemError(errno, "建立", "create", directory_.string());
    }

    const double wait = std::clamp(waitSeconds, 0.0, PlaybackRun::longestStartWaitSeconds);
    // A 10 s wait and a 20 s test at 48000 Hz give (10 + 20 + 3) × 48000 = 1584000 frames.
    capacity_ = int32_t((wait + *seconds + 3) * double(rate));
    for (const OutputDevice& device : devices) {
        int32_t status = 0;
        ShowCapture* capture = show_capture_open(device.id, 2, int32_t(rate), capacity_, &status);
        if (capture == nullptr) {
            // The destructor does not run when the constructor throws, so the recorders opened so
            // far are freed here.
            freeAll();
            throw ShowError(uiText(device.name + "無法啟動虛擬回錄（" + std::to_string(status) + "）。",
                                   device.name + " could not start capturing (" + std::to_string(status) + ")."));
        }
        captures_.push_back(capture);
    }
}

CaptureCheck::~CaptureCheck() {
    freeAll();
}

void CaptureCheck::freeAll() {
    for (ShowCapture* capture : captures_) {
        show_capture_free(capture);
    }
    captures_.clear();
}

nlohmann::json CaptureCheck::results() {
    // Every recorder stops first, so none keeps recording while the files
    // of the others are written.
    for (ShowCapture* capture : captures_) {
        show_capture_stop(capture);
    }
    nlohmann::json entries = nlohmann::json::array();
    for (size_t i = 0; i < captures_.size(); ++i) {
        ShowCapture* capture = captures_[i];
        const int32_t frames = show_capture_frames(capture);
        const float* buffer = show_capture_buffer(capture);
        require(buffer != nullptr && frames > 0,
                uiText("回錄未收到資料。", "The capture received nothing."));
        const std::string name = captureFileName(i);
        writeCaptureFile(directory_ / name, buffer, frames);
        entries.push_back({{"file", name},
                           {"frames", frames},
                           {"firstHost", show_capture_first_host(capture)},
                           {"errors", show_capture_errors(capture)}});
    }
    return entries;
}

} // namespace lumetra
