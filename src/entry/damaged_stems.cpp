/*
 * Announces newly damaged stems and keeps their names for the run's end. check() compares the
 * run's list with files_, whose size marks the first stem not yet announced; this relies on the
 * run only appending to its list. requireNone() later turns a non-empty files_ into a failure.
 */
#include "entry/damaged_stems.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "engine/playback_run.h"
#include "entry/live_control.h"
#include "entry/operator_notices.h"
#include "entry/stage_event.h"

namespace lumetra {

std::string DamagedStems::notice(const std::string& media) {
    return uiText("音軌「" + media + "」損毀或已變更：在能照驗證內容讀取前保持靜音，其他音軌照常播放。",
                  "The stem \"" + media +
                      "\" is damaged or was changed: it stays silent until it reads as verified; every other stem "
                      "plays on.");
}

void DamagedStems::check(PlaybackRun& run, OperatorNotices& notices, StagePipe* pipe) {
    // Equal counts mean nothing new, so the list itself is not fetched.
    if (run.damagedStemCount() == files_.size()) {
        return;
    }
    const auto damaged = run.damagedStems();
    for (size_t i = files_.size(); i < damaged.size(); ++i) {
        const std::string& media = damaged[i].media;
        // Recorded before it is announced, so a later call starts after this stem.
        files_.push_back(media);
        const std::string text = notice(media);
        notices.say(text);
        if (pipe) {
            pipe->publish(StageEvent::failure(text));
        }
    }
}

void DamagedStems::requireNone() const {
    require(files_.empty(), [&] {
        std::string list;
        for (const std::string& file : files_) {
            list += (list.empty() ? "" : ", ") + file;
        }
        return uiText("播放期間有音軌損毀：" + list + "。", "Stems were damaged during the show: " + list + ".");
    });
}

} // namespace lumetra
