#pragma once

#include "engine/output_watch.h"

#include <string>

namespace lumetra {

// The operator notice (and live-control error event) of one change of an
// output: lost, with the output that took over when there was one, or
// playing again on its returned device.
[[nodiscard]] std::string outputChangeNotice(const OutputChange& change, const std::string& takeoverDeviceName = {});

// The failure of a run whose audible output was lost and nothing replaced it.
[[nodiscard]] std::string audibleOutputLostMessage(int32_t output, const std::string& deviceName);

} // namespace lumetra
