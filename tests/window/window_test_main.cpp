// The window tests need one Qt application for the whole process, made
// before any test runs; they render offscreen unless told otherwise.
#include <QGuiApplication>
#include <QQuickStyle>

#include <gtest/gtest.h>

#include <cstdlib>

// LeakSanitizer: the software scene graph of Qt Quick leaves the textures of
// destroyed windows (QSGTexture over a QPixmap) unreachable at exit. They
// belong to Qt's own libraries; leaks in Lumetra's code are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Quick.so\nleak:libQt6Gui.so\n";
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's language is its own setting, never the environment's.
    unsetenv("QIRAL_SHOW_LANG");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle("Fusion");
    return RUN_ALL_TESTS();
}
