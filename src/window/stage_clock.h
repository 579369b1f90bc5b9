#pragma once

#include "window/stage_moment.h"

#include <QObject>
#include <QString>

namespace lumetra {

// The show clock the operator reads from across the stage: the song playing,
// the time into it and left of it, the show's position and what is left of
// it, the next song, and the time of day. Every text is empty while no show
// reports, except the time of day.
class StageClock : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString songTitle READ songTitle NOTIFY changed)
    Q_PROPERTY(QString songElapsed READ songElapsed NOTIFY changed)
    Q_PROPERTY(QString songRemaining READ songRemaining NOTIFY changed)
    Q_PROPERTY(QString showClock READ showClock NOTIFY changed)
    Q_PROPERTY(QString showRemaining READ showRemaining NOTIFY changed)
    Q_PROPERTY(QString nextSongText READ nextSongText NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString timecode READ timecode NOTIFY changed)
    Q_PROPERTY(QString timeOfDay READ timeOfDay NOTIFY timeOfDayChanged)

public:
    using QObject::QObject;

    // Recomputes every text from `moment` (the latest report of the show
    // shown, if any); signals only when one changed.
    void show(const StageMoment& moment);
    // Reads the wall clock again; signals when the minute or second moved.
    void tickTimeOfDay();

    [[nodiscard]] const QString& songTitle() const { return texts_.songTitle; }
    [[nodiscard]] const QString& songElapsed() const { return texts_.songElapsed; }
    [[nodiscard]] const QString& songRemaining() const { return texts_.songRemaining; }
    [[nodiscard]] const QString& showClock() const { return texts_.showClock; }
    [[nodiscard]] const QString& showRemaining() const { return texts_.showRemaining; }
    [[nodiscard]] const QString& nextSongText() const { return texts_.nextSongText; }
    [[nodiscard]] const QString& positionText() const { return texts_.positionText; }
    // The timecode the LTC ports carry at the audible position
    // ("HH:MM:SS:FF"); empty when the show patches no LTC output.
    [[nodiscard]] const QString& timecode() const { return texts_.timecode; }
    [[nodiscard]] const QString& timeOfDay() const { return timeOfDay_; }

signals:
    void changed();
    void timeOfDayChanged();

private:
    struct Texts {
        QString songTitle, songElapsed, songRemaining, showClock, showRemaining, nextSongText, positionText, timecode;
        bool operator==(const Texts&) const = default;
    };
    Texts texts_;
    QString timeOfDay_;
};

} // namespace lumetra
