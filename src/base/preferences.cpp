#include "base/preferences.h"

#include <QSettings>
#include <QString>
#include <QVariant>

namespace lumetra::Preferences {

// QSettings on Linux keeps this in ~/.config/QIRAL/Lumetra.conf.
#define LUMETRA_PREFERENCE_STORE(name)                                                           \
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
