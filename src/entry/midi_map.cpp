#include "entry/midi_map.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace lumetra {
namespace {

using Kind = ShowCommand::Kind;
using Message = MidiMap::Binding::Message;

std::string mapMessage(const std::string& file, const std::string& zh, const std::string& en) {
    return uiText("MIDI對應檔" + file + "：" + zh, "MIDI map " + file + ": " + en);
}

std::string messageName(Message message) {
    switch (message) {
    case Message::noteOn:
        return "note on";
    case Message::controlChange:
        return "control change";
    case Message::programChange:
        break;
    }
    return "program change";
}

} // namespace

MidiMap MidiMap::standard() {
    MidiMap map;
    const std::pair<int, Kind> notes[] = {
        {60, Kind::go}, {62, Kind::next}, {59, Kind::previous}, {64, Kind::hold}, {65, Kind::holdOff}};
    for (const auto& [note, kind] : notes) {
        map.bindings_.push_back(Binding{Message::noteOn, 1, note, kind, 0});
    }
    map.lastAt_.assign(map.bindings_.size(), -std::numeric_limits<double>::infinity());
    return map;
}

MidiMap MidiMap::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ShowError(mapMessage(file.string(), "無法讀取。", "cannot be read."));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), file.string());
}

MidiMap MidiMap::parse(const std::string& text, const std::string& file) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("bindings") || !json["bindings"].is_array()) {
        throw ShowError(mapMessage(file, "須是含有\"bindings\"陣列的JSON物件。",
                                   "must be a JSON object with a \"bindings\" array."));
    }
    MidiMap map;
    size_t index = 0;
    for (const nlohmann::json& entry : json["bindings"]) {
        ++index;
        const std::string at = std::to_string(index);
        const auto wrong = [&](const std::string& zh, const std::string& en) {
            return ShowError(mapMessage(file, "第" + at + "項" + zh, "binding " + at + " " + en));
        };
        if (!entry.is_object()) {
            throw wrong("須是物件。", "must be an object.");
        }
        Binding binding;
        const std::string message = entry.value("message", "");
        if (message == "noteOn") {
            binding.message = Message::noteOn;
        } else if (message == "controlChange") {
            binding.message = Message::controlChange;
        } else if (message == "programChange") {
            binding.message = Message::programChange;
        } else {
            throw wrong("的\"message\"須是noteOn、controlChange或programChange。",
                        "needs \"message\": noteOn, controlChange or programChange.");
        }
        const auto integer = [&](const char* key, int low, int high) {
            if (!entry.contains(key) || !entry[key].is_number_integer() || entry[key].get<int64_t>() < low ||
                entry[key].get<int64_t>() > high) {
                throw wrong(std::string("的\"") + key + "\"須是" + std::to_string(low) + "到" + std::to_string(high) +
                                "的整數。",
                            std::string("needs \"") + key + "\" as an integer from " + std::to_string(low) + " to " +
                                std::to_string(high) + ".");
            }
            return int(entry[key].get<int64_t>());
        };
        binding.channel = integer("channel", 1, 16);
        binding.number = integer("number", 0, 127);
        const std::string command = entry.value("command", "");
        const ShowCommand parsed = parseCommandLine(command, "MIDI");
        if (parsed.kind == Kind::stop) {
            throw wrong("不能對應stop：腳踏開關可能被誤踩，MIDI也無法確認。",
                        "cannot map stop: a foot switch can be pressed by accident, and MIDI cannot confirm.");
        }
        if (command == "goto") {
            binding.command = Kind::gotoSong;
            binding.song = integer("song", 1, 100000);
        } else if (parsed.kind == Kind::unknown || parsed.kind == Kind::gotoEntry) {
            throw wrong("的\"command\"須是go、next、previous、goto、hold、hold off或switch。",
                        "needs \"command\": go, next, previous, goto, hold, hold off or switch.");
        } else {
            binding.command = parsed.kind;
        }
        map.bindings_.push_back(binding);
    }
    map.lastAt_.assign(map.bindings_.size(), -std::numeric_limits<double>::infinity());
    return map;
}

std::optional<ShowCommand> MidiMap::commandFor(const MidiMessage& message, double uptime) {
    const int kind = message.status & 0xF0;
    const int channel = (message.status & 0x0F) + 1;
    Message type;
    if (kind == 0x90 && message.size == 3 && message.data2 > 0) {
        type = Message::noteOn;
    } else if (kind == 0xB0 && message.size == 3 && message.data2 >= 64) {
        type = Message::controlChange;
    } else if (kind == 0xC0 && message.size >= 2) {
        type = Message::programChange;
    } else {
        return std::nullopt;  // releases, note offs and everything else
    }
    for (size_t i = 0; i < bindings_.size(); ++i) {
        const Binding& binding = bindings_[i];
        if (binding.message != type || binding.channel != channel || binding.number != message.data1) {
            continue;
        }
        if (uptime - lastAt_[i] < bounceSeconds) {
            ++bounces_;
            return std::nullopt;
        }
        lastAt_[i] = uptime;
        ShowCommand command;
        command.kind = binding.command;
        command.songNumber = binding.song;
        command.source = "MIDI";
        command.text = messageName(type) + " " + std::to_string(channel) + "/" + std::to_string(binding.number);
        return command;
    }
    return std::nullopt;
}

} // namespace lumetra
