#pragma once

#include "pair/pair_role.h"
#include "window/pair_key_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The two-machine settings as the operator sets them: this machine's role,
// the standby's address, the shared key (kept in the keychain) and the start
// time, with the pair's status while a paired show runs. The role is fixed
// while a show runs; the rest may be set at any moment.
class StagePair : public QObject {
    Q_OBJECT
    Q_PROPERTY(int role READ role WRITE setRole NOTIFY changed)
    Q_PROPERTY(QVariantList roleChoices READ roleChoices NOTIFY changed)
    Q_PROPERTY(QString pairAddress READ pairAddress WRITE setPairAddress NOTIFY changed)
    Q_PROPERTY(QString pairKey READ pairKey WRITE setPairKey NOTIFY changed)
    Q_PROPERTY(QDateTime startTime READ startTime WRITE setStartTime NOTIFY changed)
    Q_PROPERTY(int startHour READ startHour NOTIFY changed)
    Q_PROPERTY(int startMinute READ startMinute NOTIFY changed)
    Q_PROPERTY(QString addressNote READ addressNote NOTIFY changed)
    Q_PROPERTY(QString pairStatusLine READ pairStatusLine NOTIFY changed)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY changed)

public:
    // Reads the stored role and address, and asks the keychain for the key.
    explicit StagePair(QObject* parent = nullptr);

    static constexpr const char* rolePreferenceKey = "role";
    static constexpr const char* addressPreferenceKey = "pairAddress";

    [[nodiscard]] int role() const { return int(role_); }
    [[nodiscard]] PairRole pairRole() const { return role_; }
    [[nodiscard]] bool paired() const { return role_ != PairRole::solo; }
    // Stored; nothing while a show runs.
    void setRole(int role);
    [[nodiscard]] QVariantList roleChoices() const;
    [[nodiscard]] QString pairAddress() const { return pairAddress_; }
    void setPairAddress(const QString& address);
    [[nodiscard]] QString pairKey() const { return pairKey_; }
    // Kept in the keychain.
    void setPairKey(const QString& pairKey);
    Q_INVOKABLE void generatePairKey();
    [[nodiscard]] bool copyEnabled() const { return !pairKey_.isEmpty(); }
    [[nodiscard]] QDateTime startTime() const { return startTime_; }
    [[nodiscard]] int startHour() const { return startTime_.time().hour(); }
    [[nodiscard]] int startMinute() const { return startTime_.time().minute(); }
    void setStartTime(const QDateTime& time);
    // Sets the hours and minutes of the start time: the next time the
    // clock shows them.
    Q_INVOKABLE void setStartClock(int hour, int minute);
    // Until the operator sets one, the start time is the default: the first
    // whole minute at least three minutes ahead of now.
    void followDefaultStartTime();
    [[nodiscard]] static QDateTime defaultStartTime(const QDateTime& now);

    [[nodiscard]] QString addressNote() const;
    void setLocalAddresses(std::vector<std::string> addresses);
    // "Two machines: …" while a paired show runs; empty otherwise.
    [[nodiscard]] QString pairStatusLine() const;

    // The window's run began or ended: the role is locked while it runs,
    // and the status starts afresh with each run.
    void setRunning(bool running);
    // The pair's latest status line from the player; true when it changed.
    bool setStatus(const std::optional<std::string>& status);
    // The settings of a show this window attached to.
    void showAttached(PairRole role, const std::optional<std::string>& address);
    // The language changed: every text is built again.
    void retranslate() { emit changed(); }

    [[nodiscard]] PairKeyStore& keyStore() { return keyStore_; }

signals:
    void changed();
    // The role changed: the window's choice of device B follows it.
    void roleChosen();
    // The operator changed the address, the key or the start time: a start
    // refused for them may be right now.
    void edited();

private:
    PairRole role_ = PairRole::solo;
    QString pairAddress_;
    QString pairKey_;
    QDateTime startTime_;
    bool startTimeChosen_ = false;  // the operator set it; else it follows the default
    bool running_ = false;
    std::optional<std::string> status_;
    std::vector<std::string> localAddresses_;
    PairKeyStore keyStore_;
};

} // namespace lumetra
