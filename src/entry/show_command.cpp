#include "entry/show_command.h"

#include "base/ui_text.h"

namespace lumetra {

std::string ShowCommand::words() const {
    switch (kind) {
    case Kind::stop:
        return "stop";
    case Kind::switchOutput:
        return "switch";
    case Kind::go:
        return "go";
    case Kind::next:
        return "next";
    case Kind::previous:
        return "previous";
    case Kind::gotoEntry:
        return "goto " + entryID;
    case Kind::gotoSong:
        return "goto " + std::to_string(songNumber);
    case Kind::hold:
        return "hold";
    case Kind::holdOff:
        return "hold off";
    case Kind::unknown:
        break;
    }
    return text;
}

std::string unknownCommandMessage(const std::string& text) {
    return uiText("不明的指令：「" + text + "」。", "Unknown command: \u201c" + text + "\u201d.");
}

bool ShowCommand::navigates() const {
    return kind != Kind::stop && kind != Kind::switchOutput && kind != Kind::unknown;
}

ShowCommand parseCommandLine(std::string_view line, std::string source) {
    ShowCommand command;
    command.text = std::string(line);
    command.source = std::move(source);
    using Kind = ShowCommand::Kind;
    static constexpr std::pair<std::string_view, Kind> exact[] = {
        {"stop", Kind::stop},         {"switch", Kind::switchOutput}, {"go", Kind::go},
        {"next", Kind::next},         {"previous", Kind::previous},   {"hold", Kind::hold},
        {"hold off", Kind::holdOff},
    };
    for (const auto& [words, kind] : exact) {
        if (line == words) {
            command.kind = kind;
            return command;
        }
    }
    constexpr std::string_view gotoWord = "goto ";
    if (line.starts_with(gotoWord) && line.size() > gotoWord.size() &&
        line.find_first_of(" \t\r", gotoWord.size()) == std::string_view::npos) {
        command.kind = Kind::gotoEntry;
        command.entryID = std::string(line.substr(gotoWord.size()));
    }
    return command;
}

} // namespace lumetra
