#include "engine/playback_report.h"

#include "engine/transport_code.h"

namespace lumetra {

EndpointReport EndpointReport::of(const OutputDevice& device, const ShowOutputStats& stats) {
    EndpointReport report;
    report.name = device.name;
    report.transport = transportCode(device.transport);
    report.physical = !device.isVirtual();
    report.callbacks = stats.callbacks;
    report.signalFrames = stats.signalFrames;
    report.underrunFrames = stats.missingFrames;
    report.malformedBuffers = stats.malformedBuffers;
    report.resyncs = stats.resyncs;
    report.nextFrame = stats.nextFrame;
    report.clockErrorFrames = stats.clockErrorFrames;
    report.peakClockErrorFrames = stats.peakClockErrorFrames;
    report.firstHostTime = stats.firstHostTime;
    report.lastHostTime = stats.lastHostTime;
    report.serverDropouts = stats.serverDropouts;
    return report;
}

nlohmann::json EndpointReport::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["name"] = name;
    json["transport"] = transport;
    json["physical"] = physical;
    json["callbacks"] = callbacks;
    json["signalFrames"] = signalFrames;
    json["underrunFrames"] = underrunFrames;
    json["malformedBuffers"] = malformedBuffers;
    json["resyncs"] = resyncs;
    json["nextFrame"] = nextFrame;
    json["clockErrorFrames"] = clockErrorFrames;
    json["peakClockErrorFrames"] = peakClockErrorFrames;
    json["firstHostTime"] = firstHostTime;
    json["lastHostTime"] = lastHostTime;
    json["serverDropouts"] = serverDropouts;
    if (lost) {
        json["lost"] = lost->toJSON();
    }
    if (rejoined) {
        json["rejoined"] = rejoined->toJSON();
    }
    // Written even when empty, as [], although the reader accepts a record without it.
    json["peaks"] = peaks;
    return json;
}

EndpointReport EndpointReport::fromJSON(const nlohmann::json& json) {
    EndpointReport report;
    // at() throws on a missing key and get_to() on an unsuitable type. The report is a local, so
    // the caller sees no half-filled record.
    json.at("name").get_to(report.name);
    json.at("transport").get_to(report.transport);
    json.at("physical").get_to(report.physical);
    json.at("callbacks").get_to(report.callbacks);
    json.at("signalFrames").get_to(report.signalFrames);
    json.at("underrunFrames").get_to(report.underrunFrames);
    json.at("malformedBuffers").get_to(report.malformedBuffers);
    json.at("resyncs").get_to(report.resyncs);
    json.at("nextFrame").get_to(report.nextFrame);
    json.at("clockErrorFrames").get_to(report.clockErrorFrames);
    json.at("peakClockErrorFrames").get_to(report.peakClockErrorFrames);
    json.at("firstHostTime").get_to(report.firstHostTime);
    json.at("lastHostTime").get_to(report.lastHostTime);
    json.at("serverDropouts").get_to(report.serverDropouts);
    // Only a missing key means absent; a null value would still be handed to
    // OutputMark::fromJSON().
    if (const auto found = json.find("lost"); found != json.end()) {
        report.lost = OutputMark::fromJSON(*found);
    }
    if (const auto found = json.find("rejoined"); found != json.end()) {
        report.rejoined = OutputMark::fromJSON(*found);
    }
    if (json.contains("peaks")) {
        json.at("peaks").get_to(report.peaks);
    }
    return report;
}

nlohmann::json PlaybackJump::toJSON() const {
    return nlohmann::json{{"cause", cause},
                          {"fromShowFrame", fromShowFrame},
                          {"showFrame", showFrame},
                          {"runFrame", runFrame},
                          {"hostTime", hostTime},
                          {"commandHostTime", commandHostTime},
                          {"refillMilliseconds", refillMilliseconds},
                          {"held", held}};
}

PlaybackJump PlaybackJump::fromJSON(const nlohmann::json& json) {
    PlaybackJump jump;
    json.at("cause").get_to(jump.cause);
    json.at("fromShowFrame").get_to(jump.fromShowFrame);
    json.at("showFrame").get_to(jump.showFrame);
    json.at("runFrame").get_to(jump.runFrame);
    json.at("hostTime").get_to(jump.hostTime);
    json.at("commandHostTime").get_to(jump.commandHostTime);
    json.at("refillMilliseconds").get_to(jump.refillMilliseconds);
    json.at("held").get_to(jump.held);
    return jump;
}

nlohmann::json PlaybackReport::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    json["packageID"] = packageID;
    json["showStartFrame"] = showStartFrame;
    json["position"] = position;
    json["totalFrames"] = totalFrames;
    json["finished"] = finished;
    json["warmReady"] = warmReady;
    if (cutShowFrame) {
        json["cutFrame"] = *cutShowFrame;
    }
    json["activeOutput"] = activeOutput;
    json["maximumBufferBytes"] = maximumBufferBytes;
    nlohmann::json list = nlohmann::json::array();
    for (const EndpointReport& endpoint : endpoints) {
        list.push_back(endpoint.toJSON());
    }
    json["endpoints"] = std::move(list);
    if (error) {
        json["error"] = *error;
    }
    if (hostPosition) {
        json["hostPosition"] = *hostPosition;
    }
    if (held) {
        json["held"] = true;
    }
    if (heldAtFrame) {
        json["heldAtFrame"] = *heldAtFrame;
    }
    if (!jumps.empty()) {
        nlohmann::json moves = nlohmann::json::array();
        for (const PlaybackJump& jump : jumps) {
            moves.push_back(jump.toJSON());
        }
        json["jumps"] = std::move(moves);
    }
    if (timecode) {
        json["timecode"] = *timecode;
    }
    return json;
}

PlaybackReport PlaybackReport::fromJSON(const nlohmann::json& json) {
    PlaybackReport report;
    json.at("packageID").get_to(report.packageID);
    json.at("showStartFrame").get_to(report.showStartFrame);
    json.at("position").get_to(report.position);
    json.at("totalFrames").get_to(report.totalFrames);
    json.at("finished").get_to(report.finished);
    json.at("warmReady").get_to(report.warmReady);
    if (json.contains("cutFrame")) {
        report.cutShowFrame = json.at("cutFrame").get<int64_t>();
    }
    json.at("activeOutput").get_to(report.activeOutput);
    json.at("maximumBufferBytes").get_to(report.maximumBufferBytes);
    json.at("endpoints").get_to(report.endpoints);
    if (json.contains("error")) {
        report.error = json.at("error").get<std::string>();
    }
    if (json.contains("hostPosition")) {
        report.hostPosition = json.at("hostPosition").get<int64_t>();
    }
    if (json.contains("held")) {
        json.at("held").get_to(report.held);
    }
    if (json.contains("heldAtFrame")) {
        report.heldAtFrame = json.at("heldAtFrame").get<int64_t>();
    }
    if (json.contains("jumps")) {
        for (const nlohmann::json& jump : json.at("jumps")) {
            report.jumps.push_back(PlaybackJump::fromJSON(jump));
        }
    }
    if (json.contains("timecode")) {
        report.timecode = json.at("timecode").get<std::string>();
    }
    return report;
}

// The library finds these four by argument-dependent lookup, so they must stay in the namespace of
// the record types. They only forward, which leaves the key names in the member functions alone.
void to_json(nlohmann::json& json, const EndpointReport& report) { json = report.toJSON(); }
void from_json(const nlohmann::json& json, EndpointReport& report) { report = EndpointReport::fromJSON(json); }
void to_json(nlohmann::json& json, const PlaybackReport& report) { json = report.toJSON(); }
void from_json(const nlohmann::json& json, PlaybackReport& report) { report = PlaybackReport::fromJSON(json); }

} // namespace lumetra
