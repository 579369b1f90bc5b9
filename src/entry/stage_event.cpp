/*
 * Turns live-control events into single lines of JSON and back. The factories each fill one field,
 * the writer emits only filled fields, and the reader accepts a line only if its known keys
 * convert.
 */
#include "entry/stage_event.h"

namespace lumetra {

StageEvent StageEvent::reporting(PlaybackReport report) {
    StageEvent event;
    event.report = std::move(report);
    return event;
}

StageEvent StageEvent::failure(std::string message) {
    StageEvent event;
    event.error = std::move(message);
    return event;
}

StageEvent StageEvent::opening() {
    StageEvent event;
    event.openingAudio = true;
    return event;
}

nlohmann::json StageEvent::toJSON() const {
    // Starts as an object because a default json value is null, which the reader would refuse for
    // an event without fields.
    nlohmann::json json = nlohmann::json::object();
    if (report) {
        json["report"] = report->toJSON();
    }
    if (error) {
        json["error"] = *error;
    }
    if (openingAudio) {
        json["openingAudio"] = *openingAudio;
    }
    return json;
}

std::string StageEvent::line() const {
    // Line feeds inside strings are escaped by the dump, so the one added here is the only one and
    // marks the event's end.
    return toJSON().dump() + "\n";
}

std::optional<StageEvent> StageEvent::fromLine(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, which fails the object test
    // below.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    StageEvent event;
    try {
        if (const auto found = json.find("report"); found != json.end() && !found->is_null()) {
            event.report = PlaybackReport::fromJSON(*found);
        }
    } catch (const nlohmann::json::exception&) {
        // One bad report rejects the whole line, even when its other keys are sound.
        return std::nullopt;
    }
    if (const auto found = json.find("error"); found != json.end() && !found->is_null()) {
        if (!found->is_string()) {
            return std::nullopt;
        }
        event.error = found->get<std::string>();
    }
    if (const auto found = json.find("openingAudio"); found != json.end() && !found->is_null()) {
        if (!found->is_boolean()) {
            return std::nullopt;
        }
        event.openingAudio = found->get<bool>();
    }
    return event;
}

} // namespace lumetra
