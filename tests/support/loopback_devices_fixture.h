#pragma once

#include "engine/platform/output_device.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing {

// The device called `name` in `list`; absent when none is.
std::optional<OutputDevice> deviceNamed(const std::vector<OutputDevice>& list, const std::string& name);

// Suites that play on the private audio server's loopback devices: the
// device list as the suite began, skipped when the server or one of
// "Lumetra Loopback A", "B" and "64" is missing.
class LoopbackDevicesTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The listed device called `name`; an empty device when none is.
    [[nodiscard]] const OutputDevice& device(const std::string& name) const;

    std::vector<OutputDevice> devices_;
};

} // namespace lumetra::testing
