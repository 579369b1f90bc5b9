#pragma once

#include "entry/pair_passes.h"
#include "pair/pair_link.h"

#include <string>

#include <nlohmann/json.hpp>

namespace lumetra {

// The "pair" object of the run's summary: the link's figures at the end of
// the run, the driver's own record and this machine's clock offset.
[[nodiscard]] nlohmann::json pairSummary(const PairLink& link, const PairRunRecord& record, double clockOffset);

// Why --require-takeover failed: the packet counts of a standby that never
// took over. Only in Chinese, whatever the interface language.
[[nodiscard]] std::string noTakeoverMessage(const PairLink& link);

} // namespace lumetra
