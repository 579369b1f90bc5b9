// The window as the operator sees it on show day, in both languages, at a
// laptop's 1366×768 and a full-HD 1920×1080: ready, playing, an output
// lost, a stem damaged, the player gone, and the end state. Each state is
// saved as a PNG, and the alarm of each failure is found on the picture by
// OCR (tesseract), as an operator would read it.
#include "stage_fixture.h"

#include "entry/stage_event.h"
#include "window/stage_views.h"

#include <QImage>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

constexpr int64_t rate = 48000;

std::string reportEcho(double seconds, bool aLost) {
    PlaybackReport report;
    report.position = int64_t(seconds * rate);
    report.totalFrames = 10 * rate;
    report.warmReady = true;
    for (const char* name : {"Lumetra Loopback A", "Lumetra Loopback B"}) {
        EndpointReport endpoint;
        endpoint.name = name;
        endpoint.firstHostTime = 1;
        const bool a = std::string(name).ends_with("A");
        endpoint.peaks = a && !aLost ? std::vector<float>{0.42f, 0.35f} : std::vector<float>{0.0f, 0.0f};
        if (a && aLost) {
            endpoint.lost = OutputMark{2, report.position};
        }
        report.endpoints.push_back(endpoint);
    }
    std::string line = StageEvent::reporting(report).line();
    line.pop_back();
    return "echo '" + line + "'; ";
}

// Reports from `from` seconds on, every 0.1 s for five seconds of show.
std::string reportsFrom(double from, bool aLost = false) {
    std::string script;
    for (int i = 0; i < 40; ++i) {
        script += reportEcho(from + i * 0.1, aLost) + "sleep 0.1; ";
    }
    return script;
}

std::string errorEcho(const std::string& text) { return "echo '{\"error\":\"" + text + "\"}'; "; }

// The text tesseract reads in the alarm area of the screenshot `image`, in
// `language`, spaces removed (it spaces Chinese characters apart). The
// area is cut out, made grey, inverted and doubled first: tesseract reads
// dark text on light ground, the alarm is white on red.
std::string ocrAlarm(const std::filesystem::path& image, const QRect& area, const std::string& language) {
    QImage picture(QString::fromStdString(image.string()));
    QImage cut = picture.copy(area).convertToFormat(QImage::Format_Grayscale8);
    cut.invertPixels();
    cut = cut.scaled(cut.width() * 2, cut.height() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const std::filesystem::path prepared = image.parent_path() / ("ocr-" + image.filename().string());
    cut.save(QString::fromStdString(prepared.string()));
    const std::string command = "tesseract '" + prepared.string() + "' stdout -l " +
                                (language == "zh" ? "chi_tra+eng" : "eng") + " 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (size_t got = 0; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
            text.append(chunk, got);
        }
        pclose(pipe);
    }
    std::filesystem::remove(prepared);
    std::string packed;
    for (const char c : text) {
        if (c != ' ' && c != '\n') {
            packed += c;
        }
    }
    return packed;
}

class StageScreensTest : public StageTest {
protected:
    std::filesystem::path save(const std::string& name) {
        spinUntil([] { return false; }, 400ms);
        std::vector<std::filesystem::path> folders{std::filesystem::path(LUMETRA_SCREENSHOTS) / "screens"};
        if (const char* docs = std::getenv("LUMETRA_DOCS_SCREENS")) {
            folders.emplace_back(docs);
        }
        const QImage image = views_->window().grabWindow();
        EXPECT_FALSE(image.isNull());
        for (const auto& folder : folders) {
            std::filesystem::create_directories(folder);
            EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string())));
        }
        return folders.front() / (name + ".png");
    }
    // Where the alarm area is on screen.
    QRect alarmArea() {
        QQuickItem* panel = nullptr;
        std::function<void(QQuickItem*)> find = [&](QQuickItem* at) {
            if (at->objectName() == "alarmPanel") {
                panel = at;
            }
            for (QQuickItem* child : at->childItems()) {
                find(child);
            }
        };
        find(views_->window().contentItem());
        EXPECT_NE(panel, nullptr);
        EXPECT_TRUE(panel != nullptr && panel->isVisible()) << "no alarm on screen";
        return panel ? panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height())).toRect() : QRect();
    }

    std::unique_ptr<StageWindow> stage_;
    std::unique_ptr<StageViews> views_;
};

TEST_F(StageScreensTest, EveryShowDayStateInBothLanguagesAtTwoSizes) {
    if (std::system("command -v tesseract >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tesseract is not installed";
    }
    struct Language {
        std::string code, lost, lostSeen, stem, stemSeen, goneSeen;
    };
    const std::vector<Language> languages{
        {"en", "Output A (Lumetra Loopback A) stopped: the device is gone.", "deviceisgone",
         "The stem \\\"02/music.wav\\\" is damaged or was changed: it stays silent until it reads as verified; "
         "every other stem plays on.",
         "isdamaged", "endedunexpectedly"},
        // The words looked for are the ones tesseract reads reliably in
        // white on red: it has read 裝置 as 裝點.
        {"zh", "A輸出（Lumetra Loopback A）已停止：裝置已消失。", "已消失",
         "音軌「02/music.wav」損毀或已變更：在能照驗證內容讀取前保持靜音，其他音軌照常播放。", "損毀",
         "意外結束"},
    };
    struct Size {
        int width, height;
    };
    for (const Language& language : languages) {
        for (const Size size : {Size{1366, 768}, Size{1920, 1080}}) {
            const std::string suffix =
                "-" + language.code + "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
            SCOPED_TRACE(suffix);
            const auto open = [&](const std::string& script) {
                views_.reset();
                stage_ = loadedStage(language.code, fakePlayer(folder_.path(), script), scriptedDevices_);
                stage_->setA(deviceID(*stage_, loopbackA));
                stage_->setB(deviceID(*stage_, loopbackB));
                stage_->setlist().setSelection("song-2");
                views_ = std::make_unique<StageViews>(*stage_);
                views_->window().resize(size.width, size.height);
            };
            const auto play = [&](const std::string& script) {
                open("sleep 0.2; " + script + "exec sleep 30");
                stage_->start();
                ASSERT_NE(stage_->process(), nullptr);
                ASSERT_TRUE(spinUntil([&] { return stage_->playing(); }, 10s));
                spinUntil([] { return false; }, 600ms);
            };

            open("exec sleep 30");
            save("ready" + suffix);

            play(reportsFrom(6.2));
            save("playing" + suffix);

            play(reportEcho(6.2, false) + "sleep 0.2; " + errorEcho(language.lost) + reportsFrom(6.3, true));
            const auto lost = save("output-lost" + suffix);
            const std::string lostRead = ocrAlarm(lost, alarmArea(), language.code);
            EXPECT_NE(lostRead.find(language.lostSeen), std::string::npos) << lostRead
                << "the alarm is not read on " << lost;

            play(reportEcho(6.2, false) + "sleep 0.2; " + errorEcho(language.stem) + reportsFrom(6.3));
            const auto stem = save("stem-damaged" + suffix);
            const std::string stemRead = ocrAlarm(stem, alarmArea(), language.code);
            EXPECT_NE(stemRead.find(language.stemSeen), std::string::npos) << stemRead
                << "the alarm is not read on " << stem;

            play(reportEcho(6.2, false) + "sleep 0.5; kill -SEGV $$; ");
            ASSERT_TRUE(spinUntil([&] { return stage_->process() == nullptr; }, 10s));
            const auto gone = save("player-gone" + suffix);
            const std::string goneRead = ocrAlarm(gone, alarmArea(), language.code);
            EXPECT_NE(goneRead.find(language.goneSeen), std::string::npos) << goneRead
                << "the alarm is not read on " << gone;

            play(reportsFrom(7.2));
            stage_->stop();
            save("end-state" + suffix);
            views_.reset();
            stage_.reset();
        }
    }
}

// At the smallest size the window allows, with an alarm showing, every
// control of the transport and the pickers lie wholly inside the window.
TEST_F(StageScreensTest, NothingIsCutOffAtTheSmallestSize) {
    for (const char* language : {"en", "zh"}) {
        SCOPED_TRACE(language);
        stage_ = loadedStage(language,
                             fakePlayer(folder_.path(), "sleep 0.2; " + reportEcho(6.2, false) +
                                                            errorEcho("Output A (Lumetra Loopback A) stopped: the "
                                                                      "device is gone.") +
                                                            reportsFrom(6.3, true) + "exec sleep 30"),
                             scriptedDevices_);
        stage_->setA(deviceID(*stage_, loopbackA));
        stage_->setB(deviceID(*stage_, loopbackB));
        views_ = std::make_unique<StageViews>(*stage_);
        views_->window().resize(810, 540);
        stage_->start();
        ASSERT_TRUE(spinUntil([&] { return stage_->playing() && stage_->alarms().count() > 0; }, 10s));
        save(std::string("smallest-") + language);
        QQuickItem* scene = views_->window().contentItem();
        size_t checked = 0;
        std::function<void(QQuickItem*)> inside = [&](QQuickItem* node) {
            if (!node->isVisible()) {
                return;
            }
            const std::string name = node->objectName().toStdString();
            const bool control = name == "mainButton" || name == "switchButton" || name == "levelBox" ||
                                 name == "alarmPanel" || name == "acknowledgeButton" || name == "clockPanel" ||
                                 name == "songElapsedText" || name == "outputText";
            if (control) {
                const QRectF box = node->mapRectToScene(QRectF(0, 0, node->width(), node->height()));
                EXPECT_TRUE(QRectF(0, 0, 810, 540).contains(box)) << name << " is cut off";
                ++checked;
            }
            for (QQuickItem* child : node->childItems()) {
                inside(child);
            }
        };
        inside(scene);
        EXPECT_GE(checked, 7u);
        stage_->stop();
        views_.reset();
        stage_.reset();
    }
}

} // namespace
} // namespace lumetra
