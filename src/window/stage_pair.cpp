#include "window/stage_pair.h"

#include "base/ui_text.h"
#include "pair/pair_setup.h"
#include "preferences/preferences.h"

#include <QTimeZone>

#include <utility>

namespace lumetra {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

} // namespace

StagePair::StagePair(QObject* parent)
    : QObject(parent), pairAddress_(qt(Preferences::text(addressPreferenceKey).value_or(""))),
      startTime_(defaultStartTime(QDateTime::currentDateTimeUtc())) {
    if (const auto role = Preferences::text(rolePreferenceKey)) {
        role_ = pairRoleFromID(*role).value_or(PairRole::solo);
    }
    keyStore_.read([this](const QString& pairKey) {
        // A pair key typed before the keychain answered wins.
        if (pairKey_.isEmpty() && !pairKey.isEmpty()) {
            pairKey_ = pairKey;
            emit changed();
        }
    });
}

QDateTime StagePair::defaultStartTime(const QDateTime& now) {
    const qint64 seconds = now.toSecsSinceEpoch() + 180;
    const qint64 minutes = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(minutes * 60, QTimeZone::utc()).toLocalTime();
}

void StagePair::setRole(int role) {
    if (running_) {
        return;  // the role is fixed while a show plays
    }
    if (role < 0 || size_t(role) >= allPairRoles.size() || allPairRoles[size_t(role)] == role_) {
        return;
    }
    role_ = allPairRoles[size_t(role)];
    Preferences::setText(rolePreferenceKey, std::string(pairRoleID(role_)));
    emit roleChosen();
    emit changed();
}

void StagePair::setPairAddress(const QString& address) {
    emit edited();
    if (address != pairAddress_) {
        pairAddress_ = address;
        Preferences::setText(addressPreferenceKey, address.toStdString());
        emit changed();
    }
}

void StagePair::setPairKey(const QString& pairKey) {
    if (pairKey != pairKey_) {
        emit edited();
        pairKey_ = pairKey;
        keyStore_.write(pairKey);
        emit changed();
    }
}

void StagePair::generatePairKey() { setPairKey(qt(PairSetup::newPairKey())); }

void StagePair::setStartTime(const QDateTime& time) {
    startTimeChosen_ = true;
    emit edited();
    if (time != startTime_) {
        startTime_ = time;
        emit changed();
    }
}

void StagePair::setStartClock(int hour, int minute) {
    // Today, or tomorrow when that has passed.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime time(now.date(), QTime(hour, minute));
    if (time < now.addSecs(-60)) {
        time = time.addDays(1);
    }
    setStartTime(time);
}

void StagePair::followDefaultStartTime() {
    if (startTimeChosen_) {
        return;
    }
    const QDateTime ahead = defaultStartTime(QDateTime::currentDateTimeUtc());
    if (ahead != startTime_) {
        startTime_ = ahead;
        emit changed();
    }
}

QVariantList StagePair::roleChoices() const {
    QVariantList choices;
    for (PairRole role : allPairRoles) {
        choices.append(QVariantMap{{"value", int(role)}, {"text", qt(pairRoleName(role))}});
    }
    return choices;
}

QString StagePair::addressNote() const {
    std::string note = uiText("兩台都填備機的私有IPv4和同一個埠。",
                              "Both machines enter the standby's private IPv4 and the same port. ");
    if (!localAddresses_.empty()) {
        const std::string separator = uiText("、", ", ");
        std::string joined;
        for (const std::string& address : localAddresses_) {
            joined += (joined.empty() ? "" : separator) + address;
        }
        note += uiText("本機位址：", "This machine: ") + joined;
    }
    return qt(note);
}

void StagePair::setLocalAddresses(std::vector<std::string> addresses) {
    if (addresses != localAddresses_) {
        localAddresses_ = std::move(addresses);
        emit changed();
    }
}

QString StagePair::pairStatusLine() const {
    if (role_ == PairRole::solo || !running_) {
        return {};
    }
    return qt(uiText("雙機：", "Two machines: ") + status_.value_or(uiText("等待開演", "Waiting for the start")));
}

void StagePair::setRunning(bool running) {
    if (running != running_ || status_) {
        running_ = running;
        status_.reset();
        emit changed();
    }
}

bool StagePair::setStatus(const std::optional<std::string>& status) {
    if (status == status_) {
        return false;
    }
    status_ = status;
    emit changed();
    return true;
}

void StagePair::showAttached(PairRole role, const std::optional<std::string>& address) {
    role_ = role;
    if (address) {
        pairAddress_ = qt(*address);
    }
    emit changed();
}

} // namespace lumetra
