#include "pair/pair_pulse.h"

#include "pair/pair_run_identity.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace lumetra {

namespace {

using nlohmann::json;

// A signed 64-bit integer; numbers with a fraction or beyond the range fail.
std::optional<int64_t> signedValue(const json& value) {
    // Has to come before the test for integers, which in nlohmann also holds for unsigned numbers.
    // 9223372036854775807 passes; 9223372036854775808 is refused here, where a plain conversion
    // would turn it negative.
    if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number > uint64_t(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return int64_t(number);
    }
    // The parser stores integers without a minus sign as unsigned, so parsed values that get this
    // far are negative. A number written as 5.0 is a float and fails.
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    return std::nullopt;
}

std::optional<uint64_t> unsignedValue(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    // Covers a value stored as signed: 5 is taken, -1 is refused instead of wrapping to a huge
    // count.
    if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        return uint64_t(value.get<int64_t>());
    }
    return std::nullopt;
}

// Reads optional key `name` with `read`; false when present with a wrong type.
template <typename Value, typename Read>
bool readOptional(const json& object, const char* name, std::optional<Value>& field, Read read) {
    const auto found = object.find(name);
    // True means acceptable, not found: an absent or null key leaves `field` empty and decoding
    // goes on.
    if (found == object.end() || found->is_null()) {
        return true;
    }
    // A failed read leaves `field` empty, and the false returned makes decodePairPulse drop the
    // whole pulse.
    field = read(*found);
    return field.has_value();
}

std::optional<bool> booleanValue(const json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::string> textValue(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::optional<std::string> runValue(const json& value) {
    // The type test must stay first, because get_ref throws on a value that is not a string. The
    // reference lets the form be checked before any copy is made.
    if (!value.is_string() || !isPairRunIdentity(value.get_ref<const std::string&>())) return std::nullopt;
    return value.get<std::string>();
}

std::optional<double> floatValue(const json& value) {
    // Integers count too, so a start time written without a fraction is accepted.
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

} // namespace

std::optional<std::string> encodePairPulse(const PairPulse& pulse) {
    json body = {{"version", pulse.version},       {"package", pulse.package},
                 {"startUTC", pulse.startUTC},     {"startFrame", pulse.startFrame},
                 {"frame", pulse.frame},           {"sequence", pulse.sequence}};
    if (pulse.revision) body["revision"] = *pulse.revision;
    if (pulse.stopping) body["stopping"] = *pulse.stopping;
    if (pulse.role) body["role"] = *pulse.role;
    if (pulse.state) body["state"] = *pulse.state;
    if (pulse.content) body["content"] = *pulse.content;
    if (pulse.host) body["host"] = *pulse.host;
    if (pulse.run) body["run"] = *pulse.run;
    if (pulse.primaryRun) body["primaryRun"] = *pulse.primaryRun;
    if (pulse.challenge) body["challenge"] = *pulse.challenge;
    if (pulse.answers) body["answers"] = *pulse.answers;
    if (pulse.reply) body["reply"] = *pulse.reply;
    try {
        return body.dump();
    } catch (const json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
}

std::optional<PairPulse> decodePairPulse(std::string_view body) {
    const json object = json::parse(body, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;  // not JSON at all, or not an object
    }
    const auto required = [&](const char* name) -> const json* {
        const auto found = object.find(name);
        return found == object.end() ? nullptr : &*found;
    };
    const json* version = required("version");
    const json* package = required("package");
    const json* startUTC = required("startUTC");
    const json* startFrame = required("startFrame");
    const json* frame = required("frame");
    const json* sequence = required("sequence");
    if (!version || !package || !startUTC || !startFrame || !frame || !sequence) {
        return std::nullopt;
    }
    const auto versionValue = signedValue(*version);
    const auto packageValue = textValue(*package);
    const auto startValue = floatValue(*startUTC);
    const auto startFrameValue = signedValue(*startFrame);
    const auto frameValue = signedValue(*frame);
    const auto sequenceValue = unsignedValue(*sequence);
    if (!versionValue || !packageValue || !startValue || !startFrameValue || !frameValue || !sequenceValue) {
        return std::nullopt;
    }
    PairPulse pulse;
    pulse.version = *versionValue;
    pulse.package = *packageValue;
    pulse.startUTC = *startValue;
    pulse.startFrame = *startFrameValue;
    pulse.frame = *frameValue;
    pulse.sequence = *sequenceValue;
    if (!readOptional(object, "revision", pulse.revision, signedValue) ||
        !readOptional(object, "stopping", pulse.stopping, booleanValue) ||
        !readOptional(object, "role", pulse.role, textValue) ||
        !readOptional(object, "state", pulse.state, textValue) ||
        !readOptional(object, "content", pulse.content, signedValue) ||
        !readOptional(object, "host", pulse.host, signedValue) ||
        !readOptional(object, "run", pulse.run, runValue) ||
        !readOptional(object, "primaryRun", pulse.primaryRun, runValue) ||
        !readOptional(object, "challenge", pulse.challenge, runValue) ||
        !readOptional(object, "answers", pulse.answers, unsignedValue) ||
        !readOptional(object, "reply", pulse.reply, textValue)) {
        return std::nullopt;
    }
    return pulse;
}

} // namespace lumetra
