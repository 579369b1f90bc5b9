// The window tests need one Qt application for the whole process, made
// before any test runs; they render offscreen unless told otherwise. Whoever
// runs them, they never see the user's own settings or keychain: the process
// gets its own settings folder and its own D-Bus session bus (with no
// keychain service on it) before Qt reads either.
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTimer>

#include "window/stage_window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// LeakSanitizer: the software scene graph of Qt Quick leaves the textures of
// destroyed windows (QSGTexture over a QPixmap) unreachable at exit. They
// belong to Qt's own libraries; leaks in Lumetra's code are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6Quick.so\nleak:libQt6Gui.so\n";
}

namespace {

// A session bus of this process's own, without service activation: no
// keychain daemon is started on it, so every keychain call fails at once
// and alike on every machine. Its pid, or -1 when none could start (the bus
// address then names nothing, and keychain calls fail as quickly).
pid_t startPrivateBus(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "bus.conf";
    if (FILE* file = std::fopen(config.c_str(), "w")) {
        std::fputs("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                   file);
        std::fclose(file);
    }
    const std::string command =
        "dbus-daemon --config-file='" + config.string() + "' --fork --print-address=1 --print-pid=1 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe != nullptr) {
        char chunk[512];
        for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            output.append(chunk, got);
        }
        pclose(pipe);
    }
    const size_t lineEnd = output.find('\n');
    if (lineEnd == std::string::npos || lineEnd + 1 >= output.size()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumetra-window-tests", 1);
        return -1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", output.substr(0, lineEnd).c_str(), 1);
    return pid_t(std::stoi(output.substr(lineEnd + 1)));
}

} // namespace

// With "--play-as-window <package> <device>" this program is an operator
// window of its own and no test: it opens the package, starts it on the
// device and keeps the player until it is killed. The test of a window that
// dies mid-show kills it.
int playAsWindow(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    lumetra::StageWindow stage(LUMETRA_EXECUTABLE);
    stage.setLanguage("en");
    stage.appear({"lumetra", "--open-show", QString::fromLocal8Bit(argv[2])});
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (stage.process() != nullptr) {
            return;
        }
        if (!stage.hasTimeline()) {
            // What it waits for, once per change: the test shows it on failure.
            static QString told;
            if (stage.statusText() != told) {
                told = stage.statusText();
                std::printf("waiting: %s\n", told.toStdString().c_str());
                std::fflush(stdout);
            }
            return;
        }
        for (const lumetra::OutputDevice& device : stage.devices()) {
            if (device.name == argv[3]) {
                stage.setA(device.id);
            }
        }
        stage.start();
        if (stage.process() != nullptr) {
            std::printf("started\n");
            std::fflush(stdout);
        }
    });
    poll.start();
    return QGuiApplication::exec();
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--play-as-window") {
        return playAsWindow(argc, argv);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's language is its own setting, never the environment's.
    unsetenv("QIRAL_SHOW_LANG");
    char settings[] = "/tmp/lumetra-window-tests-XXXXXX";
    if (mkdtemp(settings) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", settings, 1);
    const pid_t bus = startPrivateBus(settings);

    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QGuiApplication application(argc, argv);
        QQuickStyle::setStyle("Fusion");
        result = RUN_ALL_TESTS();
    }
    if (bus > 0) {
        ::kill(bus, SIGTERM);
    }
    std::error_code ignored;
    std::filesystem::remove_all(settings, ignored);
    return result;
}
