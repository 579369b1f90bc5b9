#pragma once

#include "engine/playback_report.h"

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumetra {

// One live-control event line from the player to the operator window. Every
// field is optional; the player sets exactly one per event.
struct StageEvent {
    std::optional<PlaybackReport> report;  // a status report of the run
    std::optional<std::string> error;      // a finished message for the operator
    std::optional<bool> openingAudio;      // true: the package loaded, devices are being opened

    [[nodiscard]] static StageEvent reporting(PlaybackReport report);
    [[nodiscard]] static StageEvent failure(std::string message);
    [[nodiscard]] static StageEvent opening();

    // One JSON object with exactly the keys of the fields that are set.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The compact JSON text and one line feed; throws nlohmann's error when
    // a text is not valid UTF-8.
    [[nodiscard]] std::string line() const;
    // Reads one line (without its line feed). A missing key or null is an
    // absent field and other keys are ignored; none when the text is not a
    // JSON object or a known key holds a value of the wrong type.
    [[nodiscard]] static std::optional<StageEvent> fromLine(std::string_view text);

    bool operator==(const StageEvent&) const = default;
};

} // namespace lumetra
