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

// One move of a running show to another place in it, or into or out of a
// hold: from `runFrame` (a ring frame, presented at `hostTime`) on, the show
// plays from `showFrame`, or waits in silence before it when `held`.
struct PlaybackJump {
    std::string cause;            // what asked for it, as the command's source and words
    int64_t fromShowFrame = 0;    // the show frame that would have played at runFrame
    int64_t showFrame = 0;        // the show frame played from runFrame on (held: the one waited at)
    int64_t runFrame = 0;
    uint64_t hostTime = 0;        // when runFrame is presented
    uint64_t commandHostTime = 0; // when the run was asked
    double refillMilliseconds = 0;  // the wait for the ring to hold the new place
    bool held = false;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static PlaybackJump fromJSON(const nlohmann::json& json);
    bool operator==(const PlaybackJump&) const = default;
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
    // Waiting in silence at the end of a song ("held" is written only then): `position` is that song's
    // last frame and `heldAtFrame` the first frame of the one `go` plays.
    bool held = false;
    std::optional<int64_t> heldAtFrame;
    std::vector<PlaybackJump> jumps;  // every jump and hold so far, in order
    // "HH:MM:SS:FF" of the timecode the LTC ports carry at `position`;
    // absent when the show patches no "ltc" role.
    std::optional<std::string> timecode;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Requires every key but cutShowFrame, error, hostPosition, held,
    // heldAtFrame, jumps and timecode; ignores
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
