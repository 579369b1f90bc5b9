#pragma once

#include "window/stage_moment.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>

namespace lumetra {

// The show's setlist as the operator sees it: the show's title and size,
// one row per song with its start and length, the selected song (where the
// next start begins) and the song being played.
class StageSetlist : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY showChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY showChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY showChanged)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString currentID READ currentID NOTIFY playingChanged)

public:
    using QObject::QObject;

    // Shows `timeline` (none: no show loaded) in the current language;
    // signals only when a text changed.
    void show(const PlaybackTimeline* timeline);
    // The song being played at `moment` while `running`; none otherwise.
    void play(const StageMoment& moment, bool running);
    // Selects the first song of `timeline` (none for an empty setlist).
    void selectFirst(const PlaybackTimeline& timeline);

    [[nodiscard]] const QString& title() const { return texts_.title; }
    [[nodiscard]] const QString& subtitle() const { return texts_.subtitle; }
    // {id, title, revisionTitle, start, length}; start and length as m:ss.
    [[nodiscard]] const QVariantList& rows() const { return texts_.rows; }
    [[nodiscard]] QString selection() const;
    void setSelection(const QString& id);
    // Moves the selection `step` rows (negative: up), within the setlist.
    Q_INVOKABLE void moveSelection(int step);
    [[nodiscard]] const QString& currentID() const { return currentID_; }
    // The show frame where the selected song starts; 0 when nothing (or
    // nothing known) is selected.
    [[nodiscard]] int64_t selectedStartFrame() const;

signals:
    void showChanged();
    void selectionChanged();
    void playingChanged();

private:
    struct Texts {
        QString title, subtitle;
        QVariantList rows;
        bool operator==(const Texts&) const = default;
    };
    const PlaybackTimeline* timeline_ = nullptr;
    Texts texts_;
    std::optional<std::string> selection_;
    QString currentID_;
};

} // namespace lumetra
