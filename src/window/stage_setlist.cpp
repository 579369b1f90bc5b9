#include "window/stage_setlist.h"

#include "base/ui_text.h"

#include <algorithm>

namespace lumetra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

} // namespace

void StageSetlist::show(const PlaybackTimeline* timeline) {
    timeline_ = timeline;
    Texts texts;
    texts.title = timeline ? qt(timeline->manifest.title) : QString("QIRAL Lumetra");
    if (timeline) {
        const auto& setlist = timeline->manifest.setlist;
        const std::string count = std::to_string(setlist.size());
        texts.subtitle =
            qt(uiText(count + "首", count + " songs") + " · " + std::to_string(timeline->rate()) + " Hz");
        for (size_t i = 0; i < setlist.size(); ++i) {
            const ShowManifest::Entry& entry = setlist[i];
            const int64_t end = i + 1 < setlist.size() ? setlist[i + 1].startFrame : timeline->frames();
            texts.rows.append(QVariantMap{
                {"id", qt(entry.entry.id)},
                {"title", qt(entry.title)},
                {"revisionTitle", qt(entry.revisionTitle)},
                {"start", StageMoment::minutesAndSeconds(entry.startFrame, timeline->rate())},
                {"length", StageMoment::minutesAndSeconds(end - entry.startFrame, timeline->rate())}});
        }
    }
    if (!(texts == texts_)) {
        texts_ = std::move(texts);
        emit showChanged();
    }
}

void StageSetlist::play(const StageMoment& moment, bool running) {
    const ShowManifest::Entry* song = running ? moment.song() : nullptr;
    const QString id = song ? qt(song->entry.id) : QString();
    if (id != currentID_) {
        currentID_ = id;
        emit playingChanged();
    }
}

void StageSetlist::selectFirst(const PlaybackTimeline& timeline) {
    const auto& setlist = timeline.manifest.setlist;
    setSelection(setlist.empty() ? QString() : qt(setlist.front().entry.id));
}

QString StageSetlist::selection() const {
    return selection_ ? qt(*selection_) : QString();
}

void StageSetlist::setSelection(const QString& id) {
    std::optional<std::string> value;
    if (!id.isEmpty()) {
        value = id.toStdString();
    }
    if (value != selection_) {
        selection_ = std::move(value);
        emit selectionChanged();
    }
}

void StageSetlist::moveSelection(int step) {
    if (timeline_ == nullptr || timeline_->manifest.setlist.empty()) {
        return;
    }
    const auto& setlist = timeline_->manifest.setlist;
    int at = 0;
    for (size_t i = 0; i < setlist.size(); ++i) {
        if (selection_ && setlist[i].entry.id == *selection_) {
            at = int(i);
        }
    }
    at = std::clamp(at + step, 0, int(setlist.size()) - 1);
    setSelection(qt(setlist[size_t(at)].entry.id));
}

int64_t StageSetlist::selectedStartFrame() const {
    if (timeline_ == nullptr || !selection_) {
        return 0;
    }
    for (const ShowManifest::Entry& entry : timeline_->manifest.setlist) {
        if (entry.entry.id == *selection_) {
            return entry.startFrame;
        }
    }
    return 0;
}

} // namespace lumetra
