#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace lumetra {

// Keeps the shared pair key between launches in the system keychain, under
// the name "pairKey". The key is a secret: it is never written to the
// settings file. Where no keychain service runs, a key lives for this run
// only. A key left in the settings file by an older version is still read,
// and removed from there once the keychain holds it.
class PairKeyStore : public QObject {
    Q_OBJECT

public:
    explicit PairKeyStore(QObject* parent = nullptr);

    // Reads the stored key and hands it to `done` on this thread: the
    // keychain's, else the old settings value, else empty text.
    void read(std::function<void(const QString&)> done);

    // Stores `pairKey` in the keychain; an empty one removes it. Failures
    // leave it unstored (see lastFailure).
    void write(const QString& pairKey);

    // The keychain's description of the last failed write; empty when the
    // last write succeeded or none finished yet.
    [[nodiscard]] const QString& lastFailure() const { return lastFailure_; }

    // The keychain service name and the key's name within it.
    static constexpr const char* service = "QIRAL Lumetra";
    static constexpr const char* keyName = "pairKey";

signals:
    // A write has finished, successfully or not.
    void written();

private:
    QString lastFailure_;
};

} // namespace lumetra
