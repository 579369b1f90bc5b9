#pragma once

#include "engine/playback_report.h"
#include "entry/operator_notices.h"
#include "entry/osc/osc_control.h"
#include "entry/show_command.h"
#include "package/playback_timeline.h"

#include <functional>

#include <nlohmann/json.hpp>

namespace lumetra {

// Obeys the commands OSC delivered since the last pass through `obey` (the
// driver's one way for every command), answers each sender, tells the
// operator who asked for what, and sends the status to the subscribers.
// True when a confirmed stop arrived: the caller stops as for a signal.
[[nodiscard]] bool obeyRemote(OscControl& osc, const std::function<void(const ShowCommand&)>& obey,
                              const PlaybackReport& report, const PlaybackTimeline& timeline,
                              OperatorNotices& notices);

// What /lumetra/status says of `report`.
[[nodiscard]] OscStatus oscStatusOf(const PlaybackReport& report, const PlaybackTimeline& timeline);

// The summary's "osc" object.
[[nodiscard]] nlohmann::json oscFigures(const OscControl& osc);

} // namespace lumetra
