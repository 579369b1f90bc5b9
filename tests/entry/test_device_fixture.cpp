#include "entry/test_device_fixture.h"

#include "engine/platform/output_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace lumetra::testing {

namespace {

// Runs a shell command line; its standard output.
std::string commandOutput(const std::string& command) {
    // Stays empty if the command cannot be started, so callers see the same as for a command that
    // prints nothing.
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) {
        text.append(block, n);
    }
    ::pclose(pipe);
    return text;
}

} // namespace

TemporaryLoopback::TemporaryLoopback(std::string nodeName, std::string description, int channels)
    : nodeName_(std::move(nodeName)), description_(std::move(description)), channels_(channels) {
    // pw-cli ends when its server restarts: a write to it then fails
    // instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char name[] = "pw-cli";
    char* argv[] = {name, nullptr};
    const int spawned = ::posix_spawnp(&cli_, "pw-cli", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    cliInput_ = input[1];
    if (spawned != 0) {
        cli_ = 0;
        return;
    }
    ready_ = listed() || create() != 0;
}

TemporaryLoopback::~TemporaryLoopback() {
    if (listed()) {
        destroy();
        // destroy() does not wait for an effect. Without the pause, quit and SIGTERM would follow
        // the command at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (cliInput_ >= 0) {
        (void)::write(cliInput_, "quit\n", 5);
        ::close(cliInput_);
    }
    if (cli_ != 0) {
        // pw-cli spins on the end of its input: it is ended, not awaited.
        ::kill(cli_, SIGTERM);
        ::waitpid(cli_, nullptr, 0);
    }
}

std::optional<uint32_t> TemporaryLoopback::nodeID() const {
    // "pw-cli ls Node" lists "\tid N, type …" before each node's properties.
    const std::string text = commandOutput("pw-cli ls Node 2>/dev/null");
    std::optional<uint32_t> id;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("\tid ", 0) == 0) {
            // Remembered until the name turns up further down: "\tid 42, type" gives 42, as the
            // conversion stops at the comma.
            id = uint32_t(std::strtoul(line.c_str() + 4, nullptr, 10));
        } else if (line.find("node.name = \"" + nodeName_ + "\"") != std::string::npos) {
            return id;
        }
    }
    return std::nullopt;
}

// Compares the description, not the node name. A failed listing counts as not listed, which also
// keeps exceptions out of the destructor.
bool TemporaryLoopback::listed() const {
    try {
        for (const OutputDevice& device : OutputDevice::outputs()) {
            if (device.name == description_) {
                return true;
            }
        }
    } catch (const std::exception&) {
    }
    return false;
}

uint64_t TemporaryLoopback::destroy() {
    const std::optional<uint32_t> id = nodeID();
    if (!id || cliInput_ < 0) {
        return 0;
    }
    const std::string command = "destroy " + std::to_string(*id) + "\n";
    // Taken before the write, so the returned time is not later than the removal. Zero means that
    // no complete command was sent.
    const uint64_t sent = show_host_time();
    if (::write(cliInput_, command.data(), command.size()) != ssize_t(command.size())) {
        return 0;
    }
    return sent;
}

uint64_t TemporaryLoopback::create() {
    std::string positions = "FL FR";
    if (channels_ != 2) {
        positions.clear();
        for (int c = 0; c < channels_; ++c) {
            positions += (c > 0 ? " AUX" : "AUX") + std::to_string(c);
        }
    }
    const std::string properties =
        "{ factory.name = support.null-audio-sink node.name = \"" + nodeName_ + "\" node.description = \"" +
        description_ +
        "\" media.class = Audio/Duplex audio.channels = " + std::to_string(channels_) + " audio.position = [ " +
        positions + " ] audio.rate = 48000 "
        "node.driver = true priority.driver = 1000 priority.session = 100 node.pause-on-idle = false "
        "monitor.channel-volumes = false object.linger = true "
        "adapter.auto-port-config = { mode = dsp monitor = true position = preserve } }";
    const std::string command = "create-node adapter " + properties + "\n";
    if (cliInput_ < 0 || ::write(cliInput_, command.data(), command.size()) != ssize_t(command.size())) {
        return 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        if (listed()) {
            return show_host_time();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

DeviceRecorder::DeviceRecorder(const std::string& name, double seconds, int64_t rate) {
    for (const OutputDevice& device : OutputDevice::outputs()) {
        if (device.name == name) {
            int32_t status = 0;
            // The length is passed in frames: 2 seconds at 48000 make 96000.
            capture_ = show_capture_open(device.id, 2, int32_t(rate), int32_t(seconds * double(rate)), &status);
            EXPECT_NE(capture_, nullptr) << "recorder on " << name << ": " << status;
        }
    }
    EXPECT_NE(capture_, nullptr) << name << " is not listed";
}

DeviceRecorder::~DeviceRecorder() {
    if (capture_ != nullptr) {
        show_capture_free(capture_);
    }
}

Frames DeviceRecorder::stop() {
    if (capture_ == nullptr) {
        return {};
    }
    show_capture_stop(capture_);
    const float* buffer = show_capture_buffer(capture_);
    const int32_t frames = show_capture_frames(capture_);
    // Each frame holds two floats, one for each channel, so 480 frames give 960 values.
    return buffer == nullptr ? Frames{} : Frames(buffer, buffer + size_t(frames) * 2);
}

uint64_t DeviceRecorder::firstHost() const { return capture_ != nullptr ? show_capture_first_host(capture_) : 0; }

double hostSeconds(uint64_t from, uint64_t to) {
    const double ticksPerSecond = double(show_host_plus_seconds(0, 1.0));
    // Converted before subtracting, so an earlier `to` gives a negative result where unsigned
    // values would wrap.
    return (double(to) - double(from)) / ticksPerSecond;
}

} // namespace lumetra::testing
