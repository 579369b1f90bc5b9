// The window tests need one Qt application for the whole process, made
// before any test runs; they render offscreen unless told otherwise.
#include <QGuiApplication>
#include <QQuickStyle>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's language is its own setting, never the environment's.
    unsetenv("QIRAL_SHOW_LANG");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle("Fusion");
    return RUN_ALL_TESTS();
}
