#pragma once

#include "engine/core/show_engine.h"
#include "support/show_recording.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumetra::testing {

// A loopback device of the test's own (two channels unless told) on the private audio
// server, made with the properties scripts/audio-server gives its loopbacks,
// that the test destroys and creates again while a player plays on it. An
// interactive pw-cli stays connected, so that a destroy reaches the server
// the moment the test sends it.
class TemporaryLoopback {
public:
    // Creates the device and waits until it is listed; `ready()` tells
    // whether that worked.
    TemporaryLoopback(std::string nodeName, std::string description, int channels = 2);
    // Destroys the device when it exists, and ends the pw-cli.
    ~TemporaryLoopback();
    TemporaryLoopback(const TemporaryLoopback&) = delete;
    TemporaryLoopback& operator=(const TemporaryLoopback&) = delete;

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] const std::string& description() const { return description_; }

    // Destroys the node; returns the host time at which the command went to
    // the server (0 when the node was not found).
    uint64_t destroy();
    // Creates the node again with the same properties; returns the host time
    // at which it was listed (0 when it did not appear within 3 s).
    uint64_t create();

    // Whether the device is listed now.
    [[nodiscard]] bool listed() const;

private:
    [[nodiscard]] std::optional<uint32_t> nodeID() const;

    std::string nodeName_;
    std::string description_;
    int channels_ = 2;
    bool ready_ = false;
    pid_t cli_ = 0;
    int cliInput_ = -1;
};

// The test's own recorder on a device: it keeps recording whatever a player
// does, so its frames keep to the host clock.
class DeviceRecorder {
public:
    DeviceRecorder(const std::string& name, double seconds, int64_t rate = 48000);
    ~DeviceRecorder();
    DeviceRecorder(const DeviceRecorder&) = delete;
    DeviceRecorder& operator=(const DeviceRecorder&) = delete;

    // Stops recording; the frames so far.
    Frames stop();
    // Host time of the first recorded frame.
    [[nodiscard]] uint64_t firstHost() const;

private:
    ShowCapture* capture_ = nullptr;
};

// Seconds between two host times.
double hostSeconds(uint64_t from, uint64_t to);

} // namespace lumetra::testing
