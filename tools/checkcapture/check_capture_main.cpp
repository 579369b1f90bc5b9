// lumetra-check-capture: compares the loopback captures of a --capture run
// with the show's expected FOH preview mix and draws the levels around the
// cut.
//
//   lumetra-check-capture <package> <capture dir> [--summary FILE] [--gain DB] [--png FILE]
//                         [--ltc FILE.wav --ltc-port N]
//
// With --ltc it also decodes (or, when the capture directory holds no
// captures, only decodes), with libltc's decoder, channel N of a float
// WAV recording of a patch-mode run (the device's channel N carries port N)
// and checks it against the package's timecode rule: every whole frame the
// recording holds decoded with its timecode at its show frame, nothing else.
// The summary is the JSON the player printed; it gives the start frame, the
// cut and the first host times. Exit status 0 when every capture holds the
// show bit-exactly and in its order wherever it sounds (quanta a stalled
// audio server lost or added are named, and allowed only when the player
// reported no underrun), 1 otherwise, 2 for a usage error.
#include "package/playback_timeline.h"
#include "package/timeline_reader.h"
#include "tools/checkcapture/capture_comparison.h"
#include "tools/checkcapture/level_plot.h"
#include "tools/checkcapture/timecode_check.h"

#include <QGuiApplication>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lumetra;
using namespace lumetra::checkcapture;

constexpr int64_t readFrames = 65536;

struct Arguments {
    std::filesystem::path package;
    std::filesystem::path captures;
    std::optional<std::filesystem::path> summary;
    double gainDB = -36;
    std::optional<std::filesystem::path> png;
    std::optional<std::filesystem::path> ltc;
    int64_t ltcPort = 0;
};

std::optional<Arguments> parse(int argc, char** argv) {
    if (argc < 3) {
        return std::nullopt;
    }
    Arguments arguments;
    arguments.package = argv[1];
    arguments.captures = argv[2];
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--summary") {
            arguments.summary = value;
        } else if (key == "--gain") {
            arguments.gainDB = std::stod(value);
        } else if (key == "--png") {
            arguments.png = value;
        } else if (key == "--ltc") {
            arguments.ltc = value;
        } else if (key == "--ltc-port") {
            arguments.ltcPort = std::stoll(value);
        } else {
            return std::nullopt;
        }
    }
    if (arguments.ltc.has_value() != (arguments.ltcPort > 0)) {
        return std::nullopt;
    }
    return arguments;
}

// A WAV of 32-bit float samples as the audio server's recorder writes it:
// its channel count and its interleaved samples.
struct FloatRecording {
    int64_t channels = 0;
    std::vector<float> samples;
};

uint32_t littleEndian(const std::string& bytes, size_t at, size_t width) {
    uint32_t value = 0;
    for (size_t i = width; i-- > 0;) {
        value = value << 8 | uint8_t(bytes[at + i]);
    }
    return value;
}

std::optional<FloatRecording> readFloatWav(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    FloatRecording recording;
    int64_t bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = littleEndian(bytes, at + 4, 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            recording.channels = littleEndian(bytes, body + 2, 2);
            bits = littleEndian(bytes, body + 14, 2);
        } else if (id == "data") {
            const size_t count = std::min(size, bytes.size() - body) / sizeof(float);
            if (bits != 32 || recording.channels < 1) {
                return std::nullopt;
            }
            recording.samples.resize(count - count % size_t(recording.channels));
            std::memcpy(recording.samples.data(), bytes.data() + body, recording.samples.size() * sizeof(float));
            return recording;
        }
        at = body + size + size % 2;
    }
    return std::nullopt;
}

// Checks the LTC channel of a patch-mode recording against the rule; prints
// one line, "LTC: first … last, N frames, none missing" when it holds.
bool checkTimecodeRecording(const PlaybackTimeline& timeline, const std::filesystem::path& file, int64_t port,
                            int64_t from) {
    const std::optional<FloatRecording> recording = readFloatWav(file);
    if (!recording || port > recording->channels) {
        std::cout << "LTC: " << file.string() << " is not a float WAV with channel " << port << "\n";
        return false;
    }
    const bool patched = std::any_of(timeline.manifest.patch.begin(), timeline.manifest.patch.end(),
                                     [&](const ShowProject::Patch& patch) {
                                         return patch.role == timecodeRole &&
                                                std::find(patch.ports.begin(), patch.ports.end(), port) != patch.ports.end();
                                     });
    if (!patched) {
        std::cout << "LTC: the package patches no LTC output to port " << port << "\n";
        return false;
    }
    const int64_t frames = int64_t(recording->samples.size()) / recording->channels;
    const ShowTimecode rule(timeline.manifest);
    const auto decoded = decodeTimecode(recording->samples.data(), frames, recording->channels, port - 1,
                                        timeline.rate() / timeline.manifest.timecodeFPS);
    const std::optional<int64_t> offset = alignTimecode(decoded, rule, from);
    if (!offset) {
        std::cout << "LTC: no frame of the package's timecode decoded in " << file.string() << "\n";
        return false;
    }
    // The show frames the recording holds while the port sounds.
    int64_t first = 0;
    int64_t last = frames;
    const auto sounding = [&](int64_t k) { return recording->samples[size_t(k * recording->channels + port - 1)] != 0.0f; };
    while (first < frames && !sounding(first)) {
        ++first;
    }
    while (last > first && !sounding(last - 1)) {
        --last;
    }
    const TimecodeCheck check = checkTimecode(decoded, rule, *offset, std::max(from, first + *offset), last + *offset);
    const int64_t missing = check.wholeFrames - check.matchedFrames;
    std::cout << "LTC: " << check.firstTimecode << " … " << check.lastTimecode << ", " << check.matchedFrames
              << " frames, " << (missing == 0 ? std::string("none") : std::to_string(missing)) << " missing";
    if (check.unexpectedFrames > 0) {
        std::cout << ", " << check.unexpectedFrames << " decoded that the package does not have there";
    }
    std::cout << "\n";
    for (const std::string& fault : check.faults) {
        std::cout << "  " << fault << "\n";
    }
    return check.faults.empty() && missing == 0 && check.matchedFrames > 0;
}

// The FOH preview lanes of the show from `from` on, scaled and clamped the
// way an output renders them.
ExpectedMix expectedMix(const PlaybackTimeline& timeline, int64_t from, float gain) {
    TimelineReader reader(timeline, from);
    const int64_t lanes = reader.lanes();
    ExpectedMix mix{from, {}};
    mix.samples.reserve(size_t(std::max<int64_t>(0, timeline.frames() - from)) * 2);
    for (int64_t at = from; at < timeline.frames(); at += readFrames) {
        const int64_t count = std::min(readFrames, timeline.frames() - at);
        const std::vector<float> block = reader.read(at, count);
        for (int64_t k = 0; k < count; ++k) {
            for (int64_t lane = lanes - 2; lane < lanes; ++lane) {
                float value = block[size_t(k * lanes + lane)] * gain;
                value = std::clamp(value, -1.0f, 1.0f);
                mix.samples.push_back(value);
            }
        }
    }
    return mix;
}

StereoFrames readRecording(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    StereoFrames frames;
    in.seekg(0, std::ios::end);
    const auto bytes = int64_t(in.tellg());
    in.seekg(0);
    frames.resize(size_t(bytes / 8) * 2);
    in.read(reinterpret_cast<char*>(frames.data()), std::streamsize(frames.size() * sizeof(float)));
    return frames;
}

// The frames of server dropouts the player reported for output i.
std::optional<int64_t> reportedDropouts(const nlohmann::json& summary, size_t i) {
    if (!summary.contains("playback") || !summary["playback"].contains("endpoints") ||
        summary["playback"]["endpoints"].size() <= i) {
        return std::nullopt;
    }
    const nlohmann::json& endpoint = summary["playback"]["endpoints"][i];
    if (!endpoint.contains("serverDropouts")) {
        return std::nullopt;
    }
    return endpoint["serverDropouts"].get<int64_t>();
}

// "Output A (Lumetra Loopback A)", or "Output A" when the summary does not
// name the device.
std::string outputName(const nlohmann::json& summary, size_t i) {
    std::string name = std::string("Output ") + char('A' + i);
    if (summary.contains("playback") && summary["playback"].contains("endpoints") &&
        summary["playback"]["endpoints"].size() > i && summary["playback"]["endpoints"][i].contains("name")) {
        name += " (" + summary["playback"]["endpoints"][i]["name"].get<std::string>() + ")";
    }
    return name;
}

std::string frameText(const std::optional<int64_t>& frame) {
    return frame ? std::to_string(*frame) : std::string("-");
}

int check(const Arguments& arguments) {
    const PlaybackTimeline timeline = PlaybackTimeline::load(std::filesystem::absolute(arguments.package));
    const int64_t rate = timeline.rate();

    nlohmann::json summary = nlohmann::json::object();
    if (arguments.summary) {
        summary = nlohmann::json::parse(std::ifstream(*arguments.summary));
    }
    const int64_t from = summary.contains("playback") ? summary["playback"].value("showStartFrame", int64_t(0)) : 0;
    std::optional<int64_t> cutShowFrame;
    if (summary.contains("cutAt") && summary["cutAt"].is_number_integer()) {
        cutShowFrame = summary["cutAt"].get<int64_t>();
    }

    const auto gain = float(std::pow(10.0, arguments.gainDB / 20.0));
    const ExpectedMix mix = expectedMix(timeline, from, gain);

    std::vector<StereoFrames> recordings;
    std::vector<RecordingComparison> results;
    for (size_t i = 0;; ++i) {
        const std::filesystem::path file = arguments.captures / ("input-" + std::to_string(i) + ".f32");
        if (!std::filesystem::exists(file)) {
            break;
        }
        recordings.push_back(readRecording(file));
        // Output B first sounds at the cut; repeated bars make an unguided
        // search ambiguous, so the cut the player reported guides it.
        const std::optional<int64_t> predicted = i == 0 ? std::nullopt : cutShowFrame;
        results.push_back(compareRecording(recordings.back(), mix, predicted));
    }
    if (recordings.empty() && arguments.ltc) {
        // Only the timecode of a patch-mode recording to check.
        const bool held = checkTimecodeRecording(timeline, *arguments.ltc, arguments.ltcPort, from);
        std::cout << (held ? "capture check: LTC as the package's rule\n" : "capture check: FAILED\n");
        return held ? 0 : 1;
    }
    if (recordings.empty()) {
        std::cerr << "no capture files (input-0.f32 …) in " << arguments.captures << "\n";
        return 1;
    }

    bool exact = true;
    int64_t lostFrames = 0;
    int64_t resumes = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const RecordingComparison& r = results[i];
        std::cout << "output " << char('A' + i) << " (input-" << i << ".f32): " << r.framesRecorded
                  << " frames recorded, show frames " << frameText(r.firstShowFrame) << " … "
                  << frameText(r.lastShowFrame) << " heard, " << r.differingFrames
                  << " frames differ from the expected mix";
        if (r.silentFrames > 0) {
            std::cout << " (" << r.silentFrames << " of them silent in the recording)";
        }
        if (r.resumes > 0) {
            std::cout << ", resumed " << r.resumes << " times after lost or added quanta";
        }
        const std::optional<int64_t> dropouts = reportedDropouts(summary, i);
        if (dropouts) {
            std::cout << "; the player reported " << *dropouts << " frames of server dropouts";
        }
        std::cout << "\n";
        if (r.skippedFrames > 0) {
            std::cout << "; " << r.skippedFrames << " show frames skipped";
        }
        exact = exact && r.firstShowFrame && r.differingFrames == r.silentFrames;
        // What the recording lost of the show must be no more than the
        // server reported lost for that output, frame for frame: a skip or
        // a silence beyond it is the player's.
        exact = exact && (r.lostShowFrames() == 0 || r.lostShowFrames() <= dropouts.value_or(0));
        lostFrames += r.lostShowFrames();
        resumes += r.resumes;
    }
    // Silence in a recording where the player delivered every frame is a
    // quantum the loopback or the recorder lost: this machine stalled the
    // audio server. With underruns reported it may be the player's own.
    int64_t underruns = 0;
    if (summary.contains("playback") && summary["playback"].contains("endpoints")) {
        for (const nlohmann::json& endpoint : summary["playback"]["endpoints"]) {
            underruns += endpoint.value("underrunFrames", int64_t(0));
        }
    }
    exact = exact && (lostFrames + resumes == 0 || (arguments.summary && underruns == 0));
    std::optional<int64_t> cutSeen;
    if (results.size() == 2 && results[0].lastShowFrame && results[1].firstShowFrame) {
        cutSeen = results[1].firstShowFrame;
        const int64_t aEnds = *results[0].lastShowFrame + 1;
        std::cout << "cut seen at show frame " << *cutSeen << " (A heard until " << aEnds << ")";
        if (cutShowFrame) {
            std::cout << ", player reported " << *cutShowFrame;
        }
        std::cout << "\n";
        exact = exact && aEnds == *cutSeen && (!cutShowFrame || *cutShowFrame == *cutSeen);
    }

    const std::filesystem::path png = arguments.png.value_or(arguments.captures / "levels.png");
    const int64_t centre = cutSeen.value_or(results[0].firstShowFrame.value_or(from));
    std::vector<PlacedRecording> placed;
    for (size_t i = 0; i < results.size(); ++i) {
        // A recording that resumed is placed by the alignment nearer the
        // picture's centre: its end for A, its start for B.
        const RecordingComparison& r = results[i];
        int64_t shift = 0;
        if (r.firstShowFrame && r.lastShowFrame) {
            shift = std::llabs(*r.lastShowFrame - centre) < std::llabs(*r.firstShowFrame - centre)
                        ? *r.lastShowFrame - r.lastRecordedAt
                        : *r.firstShowFrame - r.firstRecordedAt;
        }
        placed.push_back({&recordings[i], shift, outputName(summary, i)});
    }
    if (drawLevels(placed, LevelWindow{centre, rate / 4, rate, cutSeen}, png)) {
        std::cout << "levels around frame " << centre << ": " << png.string() << "\n";
    } else {
        std::cerr << "could not write " << png << "\n";
    }
    if (arguments.ltc && !checkTimecodeRecording(timeline, *arguments.ltc, arguments.ltcPort, from)) {
        exact = false;
    }
    if (!exact) {
        std::cout << "capture check: FAILED\n";
    } else if (lostFrames + resumes > 0) {
        std::cout << "capture check: every sounding frame bit-exact and in the show's order, apart from "
                  << lostFrames << " show frames the recordings lost and " << resumes
                  << " resumes after lost or added quanta, within the frames the server reported lost (the player "
                     "reported 0 underrun frames; the audio server of this machine stalled)\n";
    } else {
        std::cout << "capture check: bit-exact\n";
    }
    return exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // The picture's text needs a GUI application; it never opens a window.
    std::vector<char*> qtArguments(argv, argv + std::min(argc, 1));
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    qtArguments.push_back(platform);
    qtArguments.push_back(offscreen);
    int qtCount = int(qtArguments.size());
    qtArguments.push_back(nullptr);
    QGuiApplication application(qtCount, qtArguments.data());
    try {
        const std::optional<Arguments> arguments = parse(argc, argv);
        if (!arguments) {
            std::cerr << "usage: lumetra-check-capture <package> <capture dir> [--summary FILE] [--gain DB] [--png FILE] "
                         "[--ltc FILE.wav --ltc-port N]\n";
            return 2;
        }
        return check(*arguments);
    } catch (const std::exception& error) {
        std::cerr << "lumetra-check-capture: " << error.what() << "\n";
        return 1;
    }
}
