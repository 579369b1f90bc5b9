#pragma once

#include "engine/core/show_engine.h"
#include "engine/output_watch.h"
#include "engine/platform/output_device.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetra {

// The status of one output of a run: its device and its render counters.
// JSON keys are the field names; every key is always present except `lost`
// and `rejoined`, which are left out while absent.
struct EndpointReport {
    std::string name;
    uint32_t transport = 0;
    bool physical = false;  // neither virtual nor aggregate
    uint64_t callbacks = 0;
    uint64_t signalFrames = 0;
    uint64_t underrunFrames = 0;
    uint64_t malformedBuffers = 0;
    uint64_t resyncs = 0;
    int64_t nextFrame = 0;  // a run frame, counted from the run's start frame
    int64_t clockErrorFrames = 0;
    int64_t peakClockErrorFrames = 0;
    uint64_t firstHostTime = 0;  // 0 = the output never started
    uint64_t lastHostTime = 0;
    uint64_t serverDropouts = 0;  // frames the audio server skipped or delivered late
    std::optional<OutputMark> lost;      // its device went away (the latest time)
    std::optional<OutputMark> rejoined;  // it plays on its returned device since

    // Lost and not back.
    [[nodiscard]] bool isLost() const { return lost.has_value() && !rejoined.has_value(); }
    // The largest magnitude handed to each device channel in the report's
    // period (1 = full scale). Absent from an older player's JSON: empty.
    std::vector<float> peaks;

    // The record of `device` playing with the counters `stats`.
    [[nodiscard]] static EndpointReport of(const OutputDevice& device, const ShowOutputStats& stats);

    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires every key; ignores unknown ones. JSON errors pass through.
    [[nodiscard]] static EndpointReport fromJSON(const nlohmann::json& json);

    bool operator==(const EndpointReport&) const = default;
};

// The status of a run at one moment. Positions are show frames. Absent
// optionals are left out of the JSON.
struct PlaybackReport {
    std::string packageID;
    int64_t showStartFrame = 0;
    int64_t position = 0;  // clamped to showStartFrame … totalFrames
    int64_t totalFrames = 0;
    bool finished = false;
    bool warmReady = false;  // the silent output of a two-output run is running
    std::optional<int64_t> cutShowFrame;  // after a switch, takeover or hand-back
    int64_t activeOutput = 0;  // audible at `position`: 0 = A, 1 = B
    int64_t maximumBufferBytes = 0;
    std::vector<EndpointReport> endpoints;  // one per open output
    std::optional<std::string> error;  // the run's reading failure
    std::optional<int64_t> hostPosition;  // unclamped, from the host clock
    // "HH:MM:SS:FF" of the timecode the LTC ports carry at `position`;
    // absent when the show patches no "ltc" role.
    std::optional<std::string> timecode;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires every key but cutShowFrame, error, hostPosition and timecode; ignores
    // unknown ones. JSON errors pass through.
    [[nodiscard]] static PlaybackReport fromJSON(const nlohmann::json& json);

    bool operator==(const PlaybackReport&) const = default;
};

// So that the records convert with nlohmann::json's own get<>() and assignment.
void to_json(nlohmann::json& json, const EndpointReport& report);
void from_json(const nlohmann::json& json, EndpointReport& report);
void to_json(nlohmann::json& json, const PlaybackReport& report);
void from_json(const nlohmann::json& json, PlaybackReport& report);

} // namespace lumetra
