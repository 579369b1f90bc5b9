#include "entry/stage_event.h"

namespace lumetra {

namespace {

template <typename Value>
void putOptional(nlohmann::json& json, const char* key, const std::optional<Value>& value) {
    if (value) {
        json[key] = *value;
    }
}

// The value of an optional key: absent or null gives none; a value of
// another type throws nlohmann's type error.
template <typename Value>
std::optional<Value> optionalOf(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) {
        return std::nullopt;
    }
    return found->get<Value>();
}

// Refuses what nlohmann would convert silently (a number as a boolean, a
// float as an integer).
const nlohmann::json& typed(const nlohmann::json& json, const char* key, nlohmann::json::value_t type) {
    const nlohmann::json& value = json.at(key);
    const bool number = type == nlohmann::json::value_t::number_float && value.is_number();
    const bool integer = type == nlohmann::json::value_t::number_integer && value.is_number_integer();
    if (value.type() != type && !number && !integer) {
        throw nlohmann::json::type_error::create(302, std::string("wrong type for ") + key, &value);
    }
    return value;
}

} // namespace

nlohmann::json StageAttachment::toJSON() const {
    nlohmann::json json = {
        {"package", package}, {"packageID", packageID}, {"outputA", outputA}, {"mode", mode},
        {"fromFrame", fromFrame}, {"failover", failover}, {"gainDB", gainDB}, {"pid", pid},
    };
    putOptional(json, "outputB", outputB);
    putOptional(json, "role", role);
    putOptional(json, "pairAddress", pairAddress);
    if (startUTC) {
        // Whole seconds, as the window gives them, are written as an integer.
        if (*startUTC == double(int64_t(*startUTC))) {
            json["startUTC"] = int64_t(*startUTC);
        } else {
            json["startUTC"] = *startUTC;
        }
    }
    return json;
}

StageAttachment StageAttachment::fromJSON(const nlohmann::json& json) {
    using Type = nlohmann::json::value_t;
    StageAttachment attachment;
    attachment.package = typed(json, "package", Type::string).get<std::string>();
    attachment.packageID = typed(json, "packageID", Type::string).get<std::string>();
    attachment.outputA = typed(json, "outputA", Type::string).get<std::string>();
    attachment.mode = typed(json, "mode", Type::string).get<std::string>();
    attachment.fromFrame = typed(json, "fromFrame", Type::number_integer).get<int64_t>();
    attachment.failover = typed(json, "failover", Type::boolean).get<bool>();
    attachment.gainDB = typed(json, "gainDB", Type::number_float).get<double>();
    attachment.pid = typed(json, "pid", Type::number_integer).get<int64_t>();
    attachment.outputB = optionalOf<std::string>(json, "outputB");
    attachment.role = optionalOf<std::string>(json, "role");
    attachment.pairAddress = optionalOf<std::string>(json, "pairAddress");
    if (json.contains("startUTC") && !json["startUTC"].is_null()) {
        attachment.startUTC = typed(json, "startUTC", Type::number_float).get<double>();
    }
    return attachment;
}

nlohmann::json StageEnding::toJSON() const {
    nlohmann::json json = {{"reason", reason}};
    putOptional(json, "message", message);
    putOptional(json, "summary", summary);
    return json;
}

StageEnding StageEnding::fromJSON(const nlohmann::json& json) {
    StageEnding ending;
    ending.reason = typed(json, "reason", nlohmann::json::value_t::string).get<std::string>();
    ending.message = optionalOf<std::string>(json, "message");
    if (json.contains("summary") && !json["summary"].is_null()) {
        ending.summary = typed(json, "summary", nlohmann::json::value_t::object);
    }
    return ending;
}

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

StageEvent StageEvent::noticing(std::string text) {
    StageEvent event;
    event.notice = std::move(text);
    return event;
}

StageEvent StageEvent::attaching(StageAttachment attachment) {
    StageEvent event;
    event.attached = std::move(attachment);
    return event;
}

StageEvent StageEvent::ending(StageEnding ending) {
    StageEvent event;
    event.ended = std::move(ending);
    return event;
}

nlohmann::json StageEvent::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    if (report) {
        json["report"] = report->toJSON();
    }
    putOptional(json, "error", error);
    putOptional(json, "openingAudio", openingAudio);
    putOptional(json, "notice", notice);
    if (attached) {
        json["attached"] = attached->toJSON();
    }
    if (ended) {
        json["ended"] = ended->toJSON();
    }
    return json;
}

std::string StageEvent::line() const {
    // Line feeds inside strings are escaped by the dump, so the one added here is the only one and
    // marks the event's end.
    return toJSON().dump() + "\n";
}

std::optional<StageEvent> StageEvent::fromLine(std::string_view text) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    StageEvent event;
    try {
        if (const auto found = json.find("report"); found != json.end() && !found->is_null()) {
            event.report = PlaybackReport::fromJSON(*found);
        }
        if (const auto found = json.find("attached"); found != json.end() && !found->is_null()) {
            event.attached = StageAttachment::fromJSON(*found);
        }
        if (const auto found = json.find("ended"); found != json.end() && !found->is_null()) {
            event.ended = StageEnding::fromJSON(*found);
        }
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    for (const auto& [key, field] : {std::pair{"error", &event.error}, std::pair{"notice", &event.notice}}) {
        if (const auto found = json.find(key); found != json.end() && !found->is_null()) {
            if (!found->is_string()) {
                return std::nullopt;
            }
            *field = found->get<std::string>();
        }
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
