#include "entry/show_navigation.h"

#include "base/show_error.h"
#include "base/ui_text.h"
#include "engine/core/show_engine.h"

#include <algorithm>

namespace lumetra {
namespace {

constexpr double restartSongSeconds = 3.0;  // `previous` further into a song restarts it

std::string lastSongMessage() {
    return uiText("已是最後一首，沒有下一首。", "This is the last song. There is no next one.");
}
std::string noSuchEntryMessage(const std::string& id) {
    return uiText("歌單裡沒有「" + id + "」。", "The setlist has no entry \u201c" + id + "\u201d.");
}
std::string alreadyHeldMessage() {
    return uiText("演出已在等候。", "The show is already holding.");
}
std::string noHoldMessage() { return uiText("沒有設定等候。", "No hold is set."); }
std::string holdLastSongMessage() {
    return uiText("最後一首之後演出就結束，無法等候。", "The show ends after the last song. There is nothing to hold for.");
}

} // namespace

std::string ShowNavigation::pairedMessage() {
    return uiText("雙機演出暫時不能跳轉或等候：備機尚無法跟隨。",
                  "A paired show cannot jump or hold yet: the standby cannot follow.");
}

size_t ShowNavigation::playingSong(const PlaybackReport& report) const {
    return timeline_.songIndex(std::min(report.position, report.totalFrames - 1)).value_or(0);
}

std::string ShowNavigation::titleOf(size_t song) const {
    const auto& entry = timeline_.manifest.setlist[song];
    return entry.title.empty() ? entry.entry.id : entry.title;
}

std::string ShowNavigation::obey(const ShowCommand& command, PlaybackRun& run, const PlaybackReport& report) {
    using Kind = ShowCommand::Kind;
    const auto& setlist = timeline_.manifest.setlist;
    const uint64_t asked = show_host_time();
    const std::string cause = command.source + ": " + command.words();
    const size_t song = playingSong(report);
    const auto jumpToSong = [&](size_t target) {
        (void)run.jumpTo(setlist[target].startFrame, cause, asked);
        return uiText(command.source + "：" + command.words() + " → " + titleOf(target),
                      command.source + ": " + command.words() + " → " + titleOf(target));
    };
    switch (command.kind) {
    case Kind::next:
        if (song + 1 >= setlist.size()) {
            throw ShowError(lastSongMessage());
        }
        return jumpToSong(song + 1);
    case Kind::go:
        if (report.held && report.heldAtFrame) {
            const auto waited = timeline_.songIndex(*report.heldAtFrame);
            return jumpToSong(waited.value_or(song));
        }
        if (song + 1 >= setlist.size()) {
            throw ShowError(lastSongMessage());
        }
        return jumpToSong(song + 1);
    case Kind::previous: {
        const double into = double(report.position - setlist[song].startFrame) / double(timeline_.rate());
        return jumpToSong(into > restartSongSeconds || song == 0 || report.held ? song : song - 1);
    }
    case Kind::gotoEntry: {
        const auto found = std::find_if(setlist.begin(), setlist.end(),
                                        [&](const auto& entry) { return entry.entry.id == command.entryID; });
        if (found == setlist.end()) {
            throw ShowError(noSuchEntryMessage(command.entryID));
        }
        return jumpToSong(size_t(found - setlist.begin()));
    }
    case Kind::gotoSong:
        if (command.songNumber < 1 || size_t(command.songNumber) > setlist.size()) {
            throw ShowError(noSuchEntryMessage(std::to_string(command.songNumber)));
        }
        return jumpToSong(size_t(command.songNumber - 1));
    case Kind::hold:
        if (report.held) {
            throw ShowError(alreadyHeldMessage());
        }
        if (song + 1 >= setlist.size()) {
            throw ShowError(holdLastSongMessage());
        }
        run.holdAt(setlist[song + 1].startFrame, setlist[song + 1].startFrame, cause, asked);
        return uiText(command.source + "：在「" + titleOf(song) + "」結尾等候",
                      command.source + ": hold at the end of " + titleOf(song));
    case Kind::holdOff:
        if (run.cancelHold()) {
            return uiText(command.source + "：取消等候", command.source + ": hold off");
        }
        if (report.held && report.heldAtFrame) {
            // Already waiting: taking the hold off carries on with the show.
            return jumpToSong(timeline_.songIndex(*report.heldAtFrame).value_or(song));
        }
        throw ShowError(noHoldMessage());
    case Kind::stop:
    case Kind::switchOutput:
    case Kind::unknown:
        break;
    }
    throw ShowError(unknownCommandMessage(command.text));
}

} // namespace lumetra
