#include "entry/run_summary.h"

namespace lumetra {

nlohmann::json RunSummary::toJSON() const {
    // nlohmann::json keeps object keys sorted.
    nlohmann::json summary = {
        {"playback", playback},
        {"visitedSongs", visitedSongs},
        {"cutAt", cutShowFrame ? nlohmann::json(*cutShowFrame) : nlohmann::json(nullptr)},
    };
    if (stoppedBy) {
        summary["stoppedBy"] = *stoppedBy;
    }
    if (capture) {
        summary["capture"] = *capture;
    }
    if (pair) {
        summary["pair"] = *pair;
    }
    if (!damagedFiles.empty()) {
        summary["damagedFiles"] = damagedFiles;
    }
    if (operatorWindowLeftAtFrame) {
        summary["operatorWindowLeftAtFrame"] = *operatorWindowLeftAtFrame;
    }
    if (liveControlSocket) {
        summary["liveControlSocket"] = *liveControlSocket;
    }
    if (osc) {
        summary["osc"] = *osc;
    }
    if (midi) {
        summary["midi"] = *midi;
    }
    return summary;
}

std::string RunSummary::text() const {
    // Invalid UTF-8 in a string is replaced with U+FFFD; the default handler would throw and the
    // summary would be lost.
    return toJSON().dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace lumetra
