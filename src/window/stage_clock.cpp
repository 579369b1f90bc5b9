#include "window/stage_clock.h"

#include "base/ui_text.h"

#include <QTime>

namespace lumetra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

} // namespace

void StageClock::show(const StageMoment& moment) {
    Texts texts;
    if (moment.timeline != nullptr && moment.report != nullptr) {
        const PlaybackReport& report = *moment.report;
        const int64_t rate = moment.timeline->rate();
        const auto mmss = [rate](int64_t frames) { return StageMoment::minutesAndSeconds(frames, rate); };
        texts.showClock = mmss(report.position) + " / " + mmss(report.totalFrames);
        // Counted up to the next whole second, so they reach 0:00 at the end.
        texts.showRemaining = "−" + mmss(report.totalFrames - report.position + rate - 1);
        texts.positionText = mmss(report.position) + " / " + mmss(report.totalFrames);
        texts.timecode = qt(report.timecode.value_or(""));
        if (const ShowManifest::Entry* song = moment.song()) {
            texts.songTitle = qt(song->title);
            texts.songElapsed = mmss(report.position - song->startFrame);
            texts.songRemaining = "−" + mmss(moment.songEnd() - report.position + rate - 1);
            const auto& setlist = moment.timeline->manifest.setlist;
            const size_t next = size_t(song - setlist.data()) + 1;
            if (next >= setlist.size()) {
                texts.nextSongText = qt(uiText("最後一首", "Last song"));
            } else {
                const std::string in = mmss(setlist[next].startFrame - report.position + rate - 1).toStdString();
                texts.nextSongText = qt(uiText("下一首：" + setlist[next].title + "，" + in + "後",
                                               "Next: " + setlist[next].title + " in " + in));
            }
        }
    }
    if (!(texts == texts_)) {
        texts_ = std::move(texts);
        emit changed();
    }
}

void StageClock::tickTimeOfDay() {
    const QString now = QTime::currentTime().toString("HH:mm:ss");
    if (now != timeOfDay_) {
        timeOfDay_ = now;
        emit timeOfDayChanged();
    }
}

} // namespace lumetra
