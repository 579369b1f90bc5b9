#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <string>
#include <vector>

namespace lumetra {

// Every failure of the show since the operator last acknowledged: what
// failed, when (song and time, time of day) and what the player did about
// it. Nothing leaves the list but by acknowledgement; a repeat of the
// newest alarm is not added twice.
class StageAlarms : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    using QObject::QObject;

    struct Alarm {
        std::string text;     // what failed, and what the player did
        std::string moment;   // "0:17 in Overture", empty before the show reported
        std::string clock;    // the time of day, HH:MM:SS
        bool operator==(const Alarm&) const = default;
    };

    // Adds one alarm at the time of day now.
    void raise(std::string text, std::string moment);
    // Clears every alarm: the operator has read them.
    Q_INVOKABLE void acknowledge();

    [[nodiscard]] const std::vector<Alarm>& alarms() const { return alarms_; }
    // {text, when}, newest first; `when` joins the moment and the clock.
    [[nodiscard]] QVariantList entries() const;
    [[nodiscard]] int count() const { return int(alarms_.size()); }

signals:
    void changed();

private:
    std::vector<Alarm> alarms_;
};

} // namespace lumetra
