#include "entry/remote_commands.h"

#include "base/ui_text.h"

#include <algorithm>
#include <exception>

namespace lumetra {

bool obeyRemote(OscControl& osc, const std::function<void(const ShowCommand&)>& obey, const PlaybackReport& report,
                const PlaybackTimeline& timeline, OperatorNotices& notices) {
    bool stop = false;
    for (const ShowCommand& command : osc.takeCommands()) {
        if (command.kind == ShowCommand::Kind::stop) {
            notices.say(uiText(command.source + "：停止", command.source + ": stop"));
            osc.reply(command, std::nullopt);
            stop = true;
            break;  // nothing after a stop is obeyed
        }
        try {
            obey(command);
            if (!command.navigates()) {
                notices.say(command.source + ": " + command.words());
            }
            osc.reply(command, std::nullopt);
        } catch (const std::exception& error) {
            notices.say(command.source + ": " + error.what());
            osc.reply(command, std::string(error.what()));
        }
    }
    osc.publish(oscStatusOf(report, timeline));
    return stop;
}

OscStatus oscStatusOf(const PlaybackReport& report, const PlaybackTimeline& timeline) {
    OscStatus status;
    const auto& setlist = timeline.manifest.setlist;
    const double rate = double(timeline.rate());
    if (const auto song = timeline.songIndex(std::min(report.position, report.totalFrames - 1))) {
        const auto& entry = setlist[*song];
        status.songNumber = int32_t(*song + 1);
        status.entryID = entry.entry.id;
        status.title = entry.title;
        status.secondsIntoSong = double(report.position - entry.startFrame) / rate;
        status.secondsLeft = double(std::max<int64_t>(entry.endFrame - report.position, 0)) / rate;
    }
    status.held = report.held;
    status.audibleOutput = int32_t(report.activeOutput);
    if (report.error) {
        status.alarms.push_back(*report.error);
    }
    for (const EndpointReport& endpoint : report.endpoints) {
        if (endpoint.isLost()) {
            status.alarms.push_back(uiText(endpoint.name + "：裝置已消失", endpoint.name + ": device lost"));
        }
        if (endpoint.underrunFrames != 0) {
            status.alarms.push_back(uiText(endpoint.name + "：" + std::to_string(endpoint.underrunFrames) + "個欠載frame",
                                           endpoint.name + ": " + std::to_string(endpoint.underrunFrames) +
                                               " underrun frames"));
        }
    }
    return status;
}

nlohmann::json oscFigures(const OscControl& osc) {
    const OscControl::Figures figures = osc.figures();
    return nlohmann::json{{"commands", figures.commands},
                          {"refusedSenders", figures.refusedSenders},
                          {"refusedMessages", figures.refusedMessages}};
}

} // namespace lumetra
