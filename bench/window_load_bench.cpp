// bench/window-load: how the operator window's main thread fares while a
// large package verifies in the background. Renders the window offscreen,
// loads the package named on the command line and measures, until the
// load ends, the gaps between the firings of a 10 ms timer (the longest is
// the longest main-thread stall) and of a 100 ms timer like the status
// clock.
#include "engine/pipewire/system_audio_platform.h"
#include "window/stage_views.h"
#include "window/stage_window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Counts the firings of a repeating timer and keeps the longest gap.
struct GapWatch {
    QTimer timer;
    QElapsedTimer since;
    qint64 longestNs = 0;
    int firings = 0;

    explicit GapWatch(int intervalMs) {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(intervalMs);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestNs = std::max(longestNs, since.nsecsElapsed());
            since.restart();
            ++firings;
        });
    }
    void start() {
        since.start();
        timer.start();
    }
};

} // namespace

int main(int argc, char** argv) {
    lumetra::AudioPlatform::use(&lumetra::systemAudioPlatform());
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PACKAGE\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle("Fusion");
    lumetra::StageWindow stage;
    lumetra::StageViews views(stage);

    GapWatch fine(10);
    GapWatch clock(100);
    QElapsedTimer load;
    QObject::connect(&stage, &lumetra::StageWindow::changed, [&] {
        if (!stage.busy() && load.isValid()) {
            application.quit();
        }
    });
    QTimer::singleShot(200, [&] {
        fine.start();
        clock.start();
        load.start();
        stage.load(QString::fromLocal8Bit(argv[1]));
    });
    application.exec();

    const double seconds = double(load.nsecsElapsed()) / 1e9;
    if (!stage.hasTimeline()) {
        std::fprintf(stderr, "load failed: %s\n", stage.error().toUtf8().constData());
        return 1;
    }
    std::printf("load %.2f s · longest main-thread stall %.1f ms (10 ms timer) · status clock %d ticks of %d "
                "expected, longest gap %.1f ms\n",
                seconds, double(fine.longestNs) / 1e6, clock.firings, int(seconds * 10),
                double(clock.longestNs) / 1e6);
    return 0;
}
