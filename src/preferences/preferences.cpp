#include "preferences/preferences.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <mutex>

namespace lumetra::Preferences {

namespace {
// Messages may be built on several threads at once (package verification
// runs on all cores); one lock keeps the store's shared cache consistent in
// a way the thread sanitizer can see.
std::mutex storeLock;
} // namespace

// QSettings on Linux keeps this in ~/.config/QIRAL/Lumetra.conf.
#define LUMETRA_PREFERENCE_STORE(name)                                                           \
    const std::lock_guard<std::mutex> locked(storeLock);                                         \
    QSettings name(QSettings::NativeFormat, QSettings::UserScope, organisation, application)

std::optional<std::string> text(const char* key) {
    LUMETRA_PREFERENCE_STORE(settings);
    const QVariant value = settings.value(QString::fromUtf8(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

void setText(const char* key, const std::string& value) {
    LUMETRA_PREFERENCE_STORE(settings);
    settings.setValue(QString::fromUtf8(key), QString::fromStdString(value));
    settings.sync();
}

void remove(const char* key) {
    LUMETRA_PREFERENCE_STORE(settings);
    settings.remove(QString::fromUtf8(key));
    settings.sync();
}

} // namespace lumetra::Preferences
