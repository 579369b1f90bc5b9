#pragma once

#include "engine/playback_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumetra {

// What a window that attaches to a running player on its live-control
// socket learns first: the show and the settings it plays with.
struct StageAttachment {
    std::string package;                     // absolute path of the package folder
    std::string packageID;                   // 64 hexadecimal digits
    std::string outputA;                     // device names as listed
    std::optional<std::string> outputB;
    std::string mode;                        // "monitor" or "patch"
    int64_t fromFrame = 0;                   // the show frame the run started at
    std::optional<std::string> role;         // "primary" or "standby"; none unpaired
    std::optional<std::string> pairAddress;  // the --primary or --standby address
    std::optional<double> startUTC;          // the shared start, seconds since 1970
    bool failover = false;
    double gainDB = 0;
    int64_t pid = 0;                         // the player's process

    [[nodiscard]] nlohmann::json toJSON() const;
    // Throws nlohmann's error when a key is missing or of the wrong type.
    [[nodiscard]] static StageAttachment fromJSON(const nlohmann::json& json);
    bool operator==(const StageAttachment&) const = default;
};

// The last line on the live-control socket: how the run ended.
struct StageEnding {
    std::string reason;                      // "end", "stop", "signal" or "failure"
    std::optional<std::string> message;      // the failure's description, only for "failure"
    std::optional<nlohmann::json> summary;   // the JSON summary, when the run printed one

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static StageEnding fromJSON(const nlohmann::json& json);
    bool operator==(const StageEnding&) const = default;
};

// One live-control event line from the player to the operator window. Every
// field is optional; the player sets exactly one per event. Standard output
// carries report, error and openingAudio; the live-control socket carries
// attached first, then report, error and notice, and ended last.
struct StageEvent {
    std::optional<PlaybackReport> report;     // a status report of the run
    std::optional<std::string> error;         // a finished message for the operator
    std::optional<bool> openingAudio;         // true: the package loaded, devices are being opened
    std::optional<std::string> notice;        // an operator notice, as written on standard error
    std::optional<StageAttachment> attached;  // the show a socket controller attached to
    std::optional<StageEnding> ended;         // the run ended; the socket closes after it

    [[nodiscard]] static StageEvent reporting(PlaybackReport report);
    [[nodiscard]] static StageEvent failure(std::string message);
    [[nodiscard]] static StageEvent opening();
    [[nodiscard]] static StageEvent noticing(std::string text);
    [[nodiscard]] static StageEvent attaching(StageAttachment attachment);
    [[nodiscard]] static StageEvent ending(StageEnding ending);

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
