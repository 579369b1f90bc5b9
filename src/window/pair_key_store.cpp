#include "window/pair_key_store.h"

#include "preferences/preferences.h"

#include <qt6keychain/keychain.h>

#include <optional>
#include <string>

namespace lumetra {

PairKeyStore::PairKeyStore(QObject* parent) : QObject(parent) {}

void PairKeyStore::read(std::function<void(const QString&)> done) {
    // Jobs have no parent: the keychain's answer may come after this store
    // is gone, and must find its job still there. Each deletes itself once
    // finished; the connections end with the store.
    auto* job = new QKeychain::ReadPasswordJob(service, nullptr);
    job->setKey(keyName);
    job->setAutoDelete(true);
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)](QKeychain::Job*) {
        if (job->error() == QKeychain::NoError && !job->textData().isEmpty()) {
            done(job->textData());
            return;
        }
        const std::optional<std::string> legacy = Preferences::text(keyName);
        done(legacy ? QString::fromStdString(*legacy) : QString());
    });
    job->start();
}

void PairKeyStore::write(const QString& pairKey) {
    QKeychain::Job* job = nullptr;
    if (pairKey.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(service, nullptr);
    } else {
        auto* writing = new QKeychain::WritePasswordJob(service, nullptr);
        writing->setTextData(pairKey);
        job = writing;
    }
    job->setKey(keyName);
    job->setAutoDelete(true);
    connect(job, &QKeychain::Job::finished, this, [this, job](QKeychain::Job*) {
        const bool stored = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
        lastFailure_ = stored ? QString() : job->errorString();
        if (stored) {
            // The keychain holds the key now; no copy stays in the clear.
            Preferences::remove(keyName);
        }
        emit written();
    });
    job->start();
}

} // namespace lumetra
