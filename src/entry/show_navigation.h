#pragma once

#include "engine/playback_report.h"
#include "engine/playback_run.h"
#include "entry/show_command.h"
#include "package/playback_timeline.h"

#include <string>

namespace lumetra {

// Turns the commands that move a running show into jumps and holds of the
// run, by the setlist: `next` and `go` the next song's first frame,
// `previous` the playing song's start more than 3 s into it and the song
// before otherwise, `goto` an entry's first frame, `hold` the end of the
// playing song. Every refusal is a ShowError with a finished message.
class ShowNavigation {
public:
    explicit ShowNavigation(const PlaybackTimeline& timeline) : timeline_(timeline) {}

    // Obeys `command` (one that navigates()) on `run`, playing as `report`
    // says; returns the operator notice that tells what it did.
    std::string obey(const ShowCommand& command, PlaybackRun& run, const PlaybackReport& report);

    // A paired run moves only when both machines can: refused for now.
    [[nodiscard]] static std::string pairedMessage();

private:
    [[nodiscard]] size_t playingSong(const PlaybackReport& report) const;
    [[nodiscard]] std::string titleOf(size_t song) const;

    const PlaybackTimeline& timeline_;
};

} // namespace lumetra
