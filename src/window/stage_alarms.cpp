#include "window/stage_alarms.h"

#include <QTime>

namespace lumetra {

void StageAlarms::raise(std::string text, std::string moment) {
    Alarm alarm{std::move(text), std::move(moment), QTime::currentTime().toString("HH:mm:ss").toStdString()};
    if (!alarms_.empty() && alarms_.back().text == alarm.text && alarms_.back().moment == alarm.moment) {
        return;
    }
    alarms_.push_back(std::move(alarm));
    emit changed();
}

void StageAlarms::acknowledge() {
    if (!alarms_.empty()) {
        alarms_.clear();
        emit changed();
    }
}

QVariantList StageAlarms::entries() const {
    QVariantList entries;
    for (auto alarm = alarms_.rbegin(); alarm != alarms_.rend(); ++alarm) {
        const std::string when = alarm->moment.empty() ? alarm->clock : alarm->moment + " · " + alarm->clock;
        entries.append(QVariantMap{{"text", QString::fromStdString(alarm->text)},
                                   {"when", QString::fromStdString(when)}});
    }
    return entries;
}

} // namespace lumetra
