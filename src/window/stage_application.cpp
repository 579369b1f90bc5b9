#include "window/stage_application.h"

#include "base/build_version.h"
#include "preferences/preferences.h"
#include "base/show_language.h"
#include "base/ui_text.h"
#include "base/write_all.h"
#include "window/stage_views.h"
#include "window/stage_window.h"

#include <QGuiApplication>
#include <QQuickStyle>

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

namespace lumetra::StageApplication {

namespace {

// Qt aborts when it finds no display; a person starting the window from a
// terminal on a headless machine gets a sentence instead.
bool displayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

int fail(const std::string& message) {
    writeAll(STDERR_FILENO, uiText("失敗：", "Failed: ") + message + "\n");
    return 1;
}

// A language named in the environment holds for this launch only; the stored
// choice stays. The variable goes, so every text of this process follows the
// language picker from then on.
std::optional<QString> takeLanguageFromEnvironment() {
    const char* named = std::getenv(ShowLanguage::environmentVariable);
    if (named == nullptr) {
        return std::nullopt;
    }
    const QString language = std::string(named) == "en" ? "en" : "zh";
    unsetenv(ShowLanguage::environmentVariable);
    return language;
}

} // namespace

int run(int argc, char** argv) {
    if (!displayAvailable()) {
        return fail(uiText("沒有可以開啟操作視窗的顯示器。請在桌面工作階段中啟動，或使用 --devices、--probe、--run。",
                           "There is no display to open the operator window on. Start it in a desktop session, "
                           "or use --devices, --probe or --run."));
    }
    const std::optional<QString> launchLanguage = takeLanguageFromEnvironment();
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName("QIRAL Lumetra");
    QGuiApplication::setOrganizationName(Preferences::organisation);
    // Desktops find the window's icon and entry through this id.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(BuildVersion::applicationID()));
    QGuiApplication::setApplicationVersion(QString::fromUtf8(BuildVersion::version()));
    QQuickStyle::setStyle("Fusion");
    try {
        StageWindow stage;
        if (launchLanguage) {
            stage.useLanguageForThisLaunch(*launchLanguage);
        }
        StageViews views(stage);
        stage.appear(QGuiApplication::arguments());
        return QGuiApplication::exec();
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
}

} // namespace lumetra::StageApplication
