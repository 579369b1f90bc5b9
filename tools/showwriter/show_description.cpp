#include "tools/showwriter/show_description.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "tools/showwriter/demo_instrument.h"

#include <cmath>
#include <numbers>
#include <set>
#include <string>

namespace lumetra::showwriter {

namespace {

SampleFormat sampleFormatNamed(const std::string& name) {
    if (name == "int16") {
        return SampleFormat::int16;
    }
    if (name == "int24") {
        return SampleFormat::int24;
    }
    if (name == "int32") {
        return SampleFormat::int32;
    }
    require(name == "float32", [&] {
        return uiText("不明的取樣格式「" + name + "」。", "Unknown sample format \"" + name + "\".");
    });
    return SampleFormat::float32;
}

// The returned functions compute a sample from its frame number alone. A null result for "test" is
// deliberate: a stem without a signal uses testSignal.
Signal signalNamed(const std::string& name, int64_t sampleRate, uint64_t seed) {
    if (name == "test") {
        return nullptr;
    }
    if (name == "silence") {
        return [](int64_t, int) { return 0.0; };
    }
    if (name == "noise") {
        // Stateless, so that any frame can be asked for in any order.
        return [seed](int64_t frame, int channel) {
            // The seed moves each stem to a distant stretch of the test signal, 2^40 frames per
            // step, so stems don't sound alike. The factor lowers the level to two thirds.
            return testSignal(frame + static_cast<int64_t>(seed << 40), channel) * (0.5 / 0.75);
        };
    }
    if (name.starts_with("sine:")) {
        size_t used = 0;
        double hertz = 0.0;
        // stod throws when there is no number or it is out of range. Setting `used` to 0 sends
        // that case to the common error at the end.
        try {
            hertz = std::stod(name.substr(5), &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole rest of the name must be the number: in "sine:440Hz" stod uses 3 of 5
        // characters, so the name is rejected.
        if (used > 0 && used == name.size() - 5 && hertz > 0.0) {
            const double step = 2.0 * std::numbers::pi * hertz / static_cast<double>(sampleRate);
            return [step](int64_t frame, int) { return 0.5 * std::sin(step * static_cast<double>(frame)); };
        }
    }
    throw ShowError(uiText("不明的訊號「" + name + "」。", "Unknown signal \"" + name + "\"."));
}

StemSpec stemFrom(const nlohmann::json& json, const std::string& defaultRole, const SongMusic& music,
                  int64_t sampleRate, int64_t frames, uint64_t seed) {
    StemSpec stem;
    stem.role = json.value("role", defaultRole);
    // An instrument takes precedence; "signal" is then not looked at.
    if (json.contains("instrument")) {
        const std::string name = json.at("instrument").get<std::string>();
        const std::optional<DemoInstrument> instrument = demoInstrumentNamed(name);
        require(instrument.has_value(),
                [&] { return uiText("不明的樂器「" + name + "」。", "Unknown instrument \"" + name + "\"."); });
        stem.channels = demoInstrumentChannels(*instrument);
        stem.signal = demoInstrumentSignal(*instrument, music, sampleRate, frames);
    } else {
        stem.signal = signalNamed(json.value("signal", std::string("test")), sampleRate, seed);
    }
    // Has to follow the instrument, whose channel count is the default here and can be overridden
    // by the description.
    stem.channels = json.value("channels", stem.channels);
    stem.format = sampleFormatNamed(json.value("format", std::string("int24")));
    if (json.contains("bextTimeReference")) {
        stem.bextTimeReference = json.at("bextTimeReference").get<uint64_t>();
    }
    stem.extraChunks = json.value("extraChunks", std::vector<std::string>{});
    return stem;
}

SongSpec songFrom(const nlohmann::json& json, size_t index, int64_t sampleRate) {
    const std::string number = std::to_string(index + 1);
    SongSpec song;
    song.id = json.value("id", "song-" + number);
    song.title = json.value("title", "Song " + number);
    song.folder = json.value("folder", song.id);
    song.frames = json.at("frames").get<int64_t>();
    song.overlapFrames = json.value("overlapFrames", int64_t{0});
    if (json.contains("timecodeStartFrame")) {
        song.timecodeStartFrame = json.at("timecodeStartFrame").get<int64_t>();
    }
    song.tempoBPM = json.value("tempoBPM", song.tempoBPM);
    song.beatsPerBar = json.value("beatsPerBar", song.beatsPerBar);
    const SongMusic music{.tempoBPM = song.tempoBPM, .beatsPerBar = song.beatsPerBar, .seed = index + 1};
    uint64_t seed = (index + 1) * 100;
    for (const nlohmann::json& stem : json.value("stems", nlohmann::json::array())) {
        song.stems.push_back(stemFrom(stem, "", music, sampleRate, song.frames, ++seed));
    }
    if (json.contains("click")) {
        song.click = stemFrom(json.at("click"), "click", music, sampleRate, song.frames, ++seed);
    }
    return song;
}

// Hands out ports in order of first appearance. A stereo "music" and a mono "guide" get ports 1
// and 2 and port 3, and the click gets port 4. A role that returns in a later song keeps its first
// routing, with the channel count it had there.
std::vector<PatchSpec> defaultPatch(const std::vector<SongSpec>& songs) {
    std::vector<PatchSpec> patch;
    std::set<std::string> routed;
    int64_t nextPort = 1;
    for (const SongSpec& song : songs) {
        for (const StemSpec& stem : song.stems) {
            if (!routed.insert(stem.role).second) {
                continue;
            }
            PatchSpec routing{stem.role, stem.role == "guide" ? "IEM" : "FOH", {}};
            for (int channel = 0; channel < stem.channels; ++channel) {
                routing.ports.push_back(nextPort++);
            }
            patch.push_back(routing);
        }
    }
    patch.push_back({"click", "IEM", {nextPort}});
    return patch;
}

} // namespace

ShowSpec showSpecFromJSON(const nlohmann::json& description) {
    ShowSpec show;
    show.title = description.value("title", show.title);
    show.sampleRate = description.value("sampleRate", show.sampleRate);
    show.timecodeFPS = description.value("timecodeFPS", show.timecodeFPS);
    const nlohmann::json& songs = description.at("songs");
    for (size_t i = 0; i < songs.size(); ++i) {
        show.songs.push_back(songFrom(songs.at(i), i, show.sampleRate));
    }
    // An empty "patch" list counts as given and leaves the show without routings; only a missing
    // one brings in the default.
    if (description.contains("patch")) {
        for (const nlohmann::json& routing : description.at("patch")) {
            show.patch.push_back({routing.at("role").get<std::string>(), routing.at("destination").get<std::string>(),
                                  routing.at("ports").get<std::vector<int64_t>>()});
        }
    } else {
        show.patch = defaultPatch(show.songs);
    }
    return show;
}

} // namespace lumetra::showwriter
