#include "window/stage_moment.h"

#include "base/ui_text.h"

#include <algorithm>
#include <cstdio>

namespace lumetra {

const ShowManifest::Entry* StageMoment::song() const {
    if (timeline == nullptr || report == nullptr) {
        return nullptr;
    }
    const std::optional<size_t> index = timeline->songIndex(report->position);
    return index ? &timeline->manifest.setlist[*index] : nullptr;
}

int64_t StageMoment::songEnd() const {
    const ShowManifest::Entry* playing = song();
    const auto& setlist = timeline->manifest.setlist;
    const size_t next = size_t(playing - setlist.data()) + 1;
    return next < setlist.size() ? setlist[next].startFrame : report->totalFrames;
}

std::string StageMoment::described() const {
    if (timeline == nullptr || report == nullptr) {
        return {};
    }
    if (const ShowManifest::Entry* playing = song()) {
        const std::string into = minutesAndSeconds(report->position - playing->startFrame, timeline->rate()).toStdString();
        return uiText("「" + playing->title + "」" + into, into + " in " + playing->title);
    }
    const std::string at = minutesAndSeconds(report->position, timeline->rate()).toStdString();
    return uiText("演出時間" + at, "show time " + at);
}

QString StageMoment::minutesAndSeconds(int64_t frames, int64_t rate) {
    const bool negative = frames < 0;
    const int64_t seconds = (negative ? -frames : frames) / std::max<int64_t>(rate, 1);
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld:%02lld", negative ? "−" : "", (long long)(seconds / 60),
                  (long long)(seconds % 60));
    return QString::fromUtf8(text);
}

} // namespace lumetra
