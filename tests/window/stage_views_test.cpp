// The window itself, rendered offscreen: what it shows in each state, which
// controls are enabled, and a PNG of every state in both languages.
#include "stage_fixture.h"

#include "preferences/preferences.h"
#include "pair/pair_role.h"
#include "tools/showwriter/show_writer.h"
#include "window/stage_views.h"

#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace sw = lumetra::showwriter;

// The item called `name` in the visual tree under `root`. Delegates of
// repeaters and lists belong to the visual tree only, not to the object tree.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    // Depth first, with the root itself tested before its children. The first match wins, and
    // hidden items are found as well, so a result says nothing about visibility.
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Fixture for tests that need both the window's model and its views. The helpers look items up by
// object name on every call, because delegates and popups come and go, and drive them by mouse
// events or read their properties.
class StageViewsTest : public StageTest {
protected:
    // A missing item fails the test here but does not end it: callers get null and have to cope
    // with it. Where an item is expected to be absent, call findItem directly.
    QQuickItem* item(const char* name) const {
        QQuickItem* found = findItem(views_->window().contentItem(), name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Qt answers with the effective state, so an item under a disabled parent counts as disabled,
    // and in shown() one under a hidden parent counts as hidden.
    bool enabled(const char* name) const { return item(name) != nullptr && item(name)->isEnabled(); }
    bool shown(const char* name) const { return item(name) != nullptr && item(name)->isVisible(); }
    QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }

    // Lets the views catch up with the model and draw.
    void settle() { spinUntil([] { return false; }, 150ms); }

    // The enabled state of every control of the table, in one comparison.
    void expectEnabled(const std::map<std::string, bool>& expected) const {
        // Holds the same names as the expected table, so a mismatch prints the whole table and not
        // just the first wrong control. A control that is not found counts as disabled and is also
        // reported by item().
        std::map<std::string, bool> actual;
        for (const auto& [name, _] : expected) {
            actual[name] = enabled(name.c_str());
        }
        EXPECT_EQ(actual, expected);
    }

    // Files are named by state and language, such as loaded-zh.png; a second picture of the same
    // name replaces the first. A failed grab or save is recorded and the test goes on.
    void screenshot(const std::string& state, const std::string& language) {
        settle();
        const std::filesystem::path folder = LUMETRA_SCREENSHOTS;
        std::filesystem::create_directories(folder);
        const QImage image = views_->window().grabWindow();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString::fromStdString((folder / (state + "-" + language + ".png")).string())));
    }

    // Mouse events take window coordinates, hence the mapping to the scene. For a missing item the
    // result is (0, 0), which is why click() and hold() assert that the item exists first.
    QPoint centreOf(const char* name) const {
        QQuickItem* button = item(name);
        return button ? button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint() : QPoint();
    }

    // Sends a mouse event through the window, so whatever lies on top at that point receives it. A
    // failed ASSERT leaves only this helper, not the calling test.
    void click(const char* name) {
        ASSERT_NE(item(name), nullptr);
        QTest::mouseClick(&views_->window(), Qt::LeftButton, {}, centreOf(name));
    }

    // Presses the button, keeps it down for `duration`, lets go.
    void hold(const char* name, std::chrono::milliseconds duration) {
        ASSERT_NE(item(name), nullptr);
        QTest::mousePress(&views_->window(), Qt::LeftButton, {}, centreOf(name));
        // The condition is never true, so this keeps handling events for the full duration; a
        // blocking sleep would keep the window from noticing that the button is held.
        spinUntil([] { return false; }, duration);
        // The centre is looked up again, since the button may have moved or changed its size while
        // it was down.
        QTest::mouseRelease(&views_->window(), Qt::LeftButton, {}, centreOf(name));
    }

    // Every named, visible item of the controls pane lies within its
    // scrollable content: scrolled to the end, the last pixel shows.
    void expectControlsReachable(const std::string& state) {
        SCOPED_TRACE(state);
        QQuickItem* pane = item("controlsPane");
        ASSERT_NE(pane, nullptr);
        const double contentHeight = pane->property("contentHeight").toDouble();
        QQuickItem* column = findItem(pane, "controlsColumn");
        ASSERT_NE(column, nullptr);
        // Boxes are measured in the column's parent rather than in the window, so how far the pane
        // is scrolled at the moment does not matter.
        QQuickItem* content = column->parentItem();
        size_t checked = 0;
        // A std::function and not auto, because the lambda has to call itself by name.
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* node) {
            // Leaving here skips the children too; they cannot be visible under a hidden parent.
            if (!node->isVisible()) {
                return;
            }
            if (!node->objectName().isEmpty() && node != column) {
                const QRectF box = node->mapRectToItem(content, QRectF(0, 0, node->width(), node->height()));
                EXPECT_GE(box.top(), 0) << node->objectName().toStdString();
                EXPECT_LE(box.bottom(), contentHeight) << node->objectName().toStdString();
                // Half a pixel is allowed for fractional widths. Top and bottom get no such
                // allowance.
                EXPECT_LE(box.right(), content->width() + 0.5) << node->objectName().toStdString();
                ++checked;
            }
            for (QQuickItem* child : node->childItems()) {
                visit(child);
            }
        };
        visit(column);
        // Guards against an empty walk: with few or no named items the checks above would pass
        // without having tested anything.
        EXPECT_GT(checked, 5u);

        // The transport below never scrolls: all of it inside the window.
        QQuickItem* transport = item("transport");
        ASSERT_NE(transport, nullptr);
        QQuickItem* scene = views_->window().contentItem();
        std::function<void(QQuickItem*)> inWindow = [&](QQuickItem* node) {
            if (!node->isVisible()) {
                return;
            }
            // Items without an area are left out because QRectF::contains() answers false for a
            // box of zero width or height, wherever it lies.
            if (!node->objectName().isEmpty() && node->width() > 0 && node->height() > 0) {
                const QRectF box = node->mapRectToItem(scene, QRectF(0, 0, node->width(), node->height()));
                EXPECT_TRUE(scene->boundingRect().contains(box)) << node->objectName().toStdString();
            }
            for (QQuickItem* child : node->childItems()) {
                inWindow(child);
            }
        };
        inWindow(transport);
    }

    // The views are built on *stage_, so the order of these two members matters: destruction runs
    // backwards and takes the views first.
    std::unique_ptr<StageWindow> stage_;
    std::unique_ptr<StageViews> views_;
};

// The texts expected in one language. Both tables below fill it by position, so a new field needs
// its value at the same place in each of them.
struct Words {
    std::string language;
    QString songs, open, stop, choose, role1, noB, noBPaired, playing, ready, routing;
};

const Words english{"en", "2 songs · 48000 Hz", "Open Show Package…", "Hold to Stop", "Choose a device", "Primary",
                    "No device B", "No device B with two machines", "Playing", "Ready", "FOH stereo preview"};
const Words chinese{"zh", "2首 · 48000 Hz", "開啟演出包…", "按住停止", "選取裝置", "主機",
                    "不用B裝置", "雙機時不用B裝置", "播放中", "待命", "FOH立體聲試聽"};

TEST_F(StageViewsTest, EveryStateInBothLanguages) {
    const std::optional<std::string> noLoopbacks = loopbacksUnavailable();
    for (const Words& words : {chinese, english}) {
        SCOPED_TRACE(words.language);
        forgetSession();  // each language from a first launch: no last show, no devices
        stage_ = std::make_unique<StageWindow>(LUMETRA_EXECUTABLE);
        stage_->setLanguage(QString::fromStdString(words.language));
        views_ = std::make_unique<StageViews>(*stage_);
        stage_->appear({"lumetra"});
        settle();

        // Empty: the placeholder, the application's title, no controls.
        EXPECT_TRUE(shown("emptyState"));
        EXPECT_FALSE(shown("content"));
        EXPECT_EQ(text("titleText"), "QIRAL Lumetra");
        EXPECT_FALSE(shown("subtitleText"));
        EXPECT_EQ(text("openButton"), words.open);
        EXPECT_EQ(text("statusText"), words.ready);
        expectEnabled({{"language_zh", true}, {"language_en", true}, {"openButton", true}});
        screenshot("empty", words.language);

        // Loaded: the setlist and the controls, the first song selected.
        stage_->load(QString::fromStdString(package_.string()));
        ASSERT_TRUE(spinUntil([&] { return !stage_->busy(); }, 30s));
        settle();
        EXPECT_FALSE(shown("emptyState"));
        EXPECT_TRUE(shown("content"));
        EXPECT_EQ(text("titleText"), "巡演 Tour");
        EXPECT_EQ(text("subtitleText"), words.songs);
        EXPECT_EQ(item("deviceAPicker")->property("displayText").toString(), words.choose);
        EXPECT_EQ(item("routingPicker")->property("displayText").toString(), words.routing);
        EXPECT_TRUE(item("song_song-1")->property("highlighted").toBool());
        EXPECT_FALSE(shown("playing_song-1"));
        EXPECT_FALSE(shown("addressField"));
        expectEnabled({{"language_zh", true}, {"openButton", true}, {"routingPicker", true},
                       {"deviceAPicker", true}, {"deviceBPicker", true}, {"role_0", true}, {"role_1", true},
                       {"mainButton", false}, {"switchButton", false}});
        screenshot("loaded", words.language);
        expectControlsReachable("loaded");

        // Primary role: no device B, the pairing fields appear.
        QMetaObject::invokeMethod(item("role_1"), "clicked");
        settle();
        EXPECT_EQ(stage_->pair().role(), 1);
        EXPECT_EQ(item("deviceBPicker")->property("displayText").toString(), words.noBPaired);
        EXPECT_TRUE(shown("addressField"));
        EXPECT_TRUE(shown("keyField"));
        EXPECT_TRUE(shown("startHour"));
        expectEnabled({{"deviceBPicker", false}, {"deviceAPicker", true}, {"addressField", true},
                       {"keyField", true}, {"generateButton", true}, {"copyButton", false}});
        QMetaObject::invokeMethod(item("generateButton"), "clicked");
        settle();
        expectEnabled({{"copyButton", true}});
        EXPECT_EQ(stage_->pair().pairKey().size(), 64) << "Generate made a pair key";
        QMetaObject::invokeMethod(item("copyButton"), "clicked");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), stage_->pair().pairKey()) << "Copy put the pair key on the clipboard";
        QGuiApplication::clipboard()->clear();
        EXPECT_EQ(item("keyField")->property("echoMode").toInt(), 2) << "the key is masked";
        screenshot("primary", words.language);
        expectControlsReachable("primary");
        QMetaObject::invokeMethod(item("role_0"), "clicked");
        settle();
        EXPECT_FALSE(shown("addressField"));
        EXPECT_EQ(item("deviceBPicker")->property("displayText").toString(), words.noB);
        expectEnabled({{"deviceBPicker", true}});

        if (noLoopbacks) {
            views_.reset();
            stage_.reset();
            continue;
        }
        // Playing on two outputs: the settings are locked, the report shows.
        stage_->setA(deviceID(*stage_, loopbackA));
        stage_->setB(deviceID(*stage_, loopbackB));
        settle();
        expectEnabled({{"mainButton", true}, {"switchButton", false}});
        click("mainButton");
        ASSERT_NE(stage_->process(), nullptr) << stage_->error().toStdString();
        EXPECT_TRUE(text("statusText").startsWith(words.language == "en" ? "Starting…" : "啟動中…"));
        screenshot("starting", words.language);
        ASSERT_TRUE(spinUntil([&] { return stage_->report() && stage_->report()->warmReady &&
                                           stage_->report()->position > 0 && stage_->playing(); }, 15s))
            << stage_->error().toStdString();
        settle();
        expectControlsReachable("playing");
        EXPECT_EQ(text("mainButton"), words.stop);
        EXPECT_EQ(text("statusText"), words.playing);
        EXPECT_TRUE(shown("playing_song-1"));
        EXPECT_FALSE(shown("playing_song-2"));
        EXPECT_TRUE(text("endpointLine_0").startsWith("Lumetra Loopback A · "));
        EXPECT_TRUE(text("endpointLine_1").startsWith("Lumetra Loopback B · "));
        EXPECT_TRUE(text("outputText").endsWith("A"));
        EXPECT_TRUE(shown("positionText"));
        EXPECT_TRUE(shown("clockPanel"));
        EXPECT_EQ(text("songTitleText"), "開場 Opening");
        EXPECT_TRUE(shown("meter_0"));
        EXPECT_TRUE(shown("meter_1"));
        // The demo plays on A; B is silent until a switch.
        EXPECT_TRUE(spinUntil([&] { return item("meterBar_0_0")->property("level").toDouble() > 0.3; }, 3s));
        EXPECT_EQ(item("meterBar_1_0")->property("level").toDouble(), 0.0);
        expectEnabled({{"language_zh", false}, {"language_en", false}, {"openButton", false},
                       {"routingPicker", false}, {"deviceAPicker", false}, {"deviceBPicker", false},
                       {"role_0", false}, {"role_1", false}, {"mainButton", true}, {"switchButton", true}});
        screenshot("playing", words.language);

        // Nothing but a held Stop ends the show: not a click, not a double
        // click, not Space or Enter (wherever the focus is), not a close
        // without confirming.
        click("mainButton");
        QTest::mouseDClick(&views_->window(), Qt::LeftButton, {}, centreOf("mainButton"));
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(&views_->window(), key);
        }
        hold("mainButton", 400ms);
        settle();
        EXPECT_NE(stage_->process(), nullptr) << "a click, a short hold or a key stopped the show";
        views_->window().close();
        settle();
        EXPECT_TRUE(views_->window().isVisible());
        EXPECT_TRUE(shown("closeConfirmText")) << "closing asks first";
        screenshot("closing", words.language);
        click("keepPlayingButton");
        settle();
        EXPECT_EQ(findItem(views_->window().contentItem(), "closeConfirmText"), nullptr) << "the question is gone";
        EXPECT_NE(stage_->process(), nullptr);
        EXPECT_TRUE(views_->window().isVisible());

        // Held for a second: the show stops.
        hold("mainButton", 1300ms);
        EXPECT_EQ(stage_->process(), nullptr);
        settle();
        EXPECT_EQ(stage_->process(), nullptr) << "the release that ended the hold started the show again";
        expectEnabled({{"language_en", true}, {"openButton", true}, {"switchButton", false}});

        views_.reset();
        stage_.reset();
    }
    if (noLoopbacks) {
        GTEST_SKIP() << "the playing state was not shown: " << *noLoopbacks;
    }
}

// A TCP port on 127.0.0.1 that counts the connections made to it.
class ListeningPort {
public:
    // Binds to port 0, so the system picks a free port and parallel runs do not collide. The
    // checks are EXPECT because ASSERT returns from the function, which a constructor does not
    // allow.
    ListeningPort() {
        // Non-blocking, so that accept() in connections() returns at once when nobody is waiting.
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(socket_, 16), 0);
        // Reads back the port the system chose; the address still held 0 until now.
        EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~ListeningPort() { ::close(socket_); }
    // The object owns the descriptor, and a copy would close it a second time.
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // Connections waiting now; each is taken and closed.
    int connections() {
        int count = 0;
        // The system completes connections up to the backlog by itself, so they are counted even
        // though nobody accepted them when they came. With two waiting, accept() gives two
        // descriptors and then -1, and the count is 2. A later call sees only newer ones.
        for (int client; (client = ::accept(socket_, nullptr, nullptr)) >= 0; ++count) {
            ::close(client);
        }
        return count;
    }

private:
    int socket_ = -1;
    int port_ = 0;
};

// Every text item under `root` (delegates and popups included) that shows
// `marker`, with its text format.
void collectTexts(QQuickItem* root, const QString& marker, std::vector<std::pair<QString, int>>& found) {
    // Compared by class name, which takes in subclasses such as the labels of Qt Quick Controls.
    // An empty marker matches every text, and hidden items are not left out.
    if (root->inherits("QQuickText") && root->property("text").toString().contains(marker)) {
        found.emplace_back(root->property("text").toString(), root->property("textFormat").toInt());
    }
    for (QQuickItem* child : root->childItems()) {
        collectTexts(child, marker, found);
    }
}

TEST_F(StageViewsTest, MarkupInTitlesAndChildOutputIsShownAsText) {
    ListeningPort web;
    const std::string image = "<img src=\"http://127.0.0.1:" + std::to_string(web.port());
    package_ = folder_.path() / "markup show";
    sw::ShowSpec show{.title = image + "/title.png\"> Tour", .sampleRate = rate};
    show.songs.push_back({.id = "song-1", .title = image + "/song.png\"><b>Opening</b>", .folder = "01",
                          .frames = rate, .stems = {{.role = "music", .channels = 2}}});
    show.songs.push_back({.id = "song-2", .title = "<img src=\"file:///dev/zero\" width=9999 height=9999>",
                          .folder = "02", .frames = rate, .stems = {{.role = "music", .channels = 2}}});
    show.patch = {{"music", "FOH", {1, 2}}, {"click", "IEM", {3}}};
    (void)sw::writeShow(package_, show);

    const auto player =
        fakePlayer(folder_.path(), "echo '" + image + "/notice.png\">' >&2; echo 'Failed: " + image +
                                       "/failure.png\">' >&2; exit 1");
    stage_ = loadedStage("en", player, scriptedDevices_);
    views_ = std::make_unique<StageViews>(*stage_);
    settle();
    spinUntil([] { return false; }, 500ms);

    EXPECT_EQ(text("titleText").toStdString(), show.title) << "the title reads as written";
    // The device pickers' lists are drawn as well.
    for (const char* picker : {"deviceAPicker", "routingPicker"}) {
        QObject* popup = item(picker)->property("popup").value<QObject*>();
        ASSERT_NE(popup, nullptr);
        QMetaObject::invokeMethod(popup, "open");
        settle();
        std::vector<std::pair<QString, int>> choices;
        collectTexts(views_->window().contentItem(), "", choices);
        QMetaObject::invokeMethod(popup, "close");
        for (const auto& [shown, format] : choices) {
            EXPECT_TRUE(format == Qt::PlainText || shown.isEmpty() || !shown.contains('<'))
                << picker << ": " << shown.toStdString();
        }
    }
    // The child's notices and its failure line.
    stage_->setA(deviceID(*stage_, loopbackA));
    stage_->pair().setRole(int(PairRole::primary));
    stage_->pair().setPairKey(QString::fromStdString(std::string(64, 'b')));
    stage_->pair().setPairAddress("127.0.0.1:45000");
    stage_->pair().setStartTime(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 120));
    stage_->start();
    ASSERT_NE(stage_->process(), nullptr) << stage_->error().toStdString();
    settle();
    ASSERT_TRUE(spinUntil([&] { return stage_->process() == nullptr; }, 10s));
    settle();
    EXPECT_EQ(text("statusText").toStdString(), "Failed: " + image + "/failure.png\">");

    std::vector<std::pair<QString, int>> marked;
    collectTexts(views_->window().contentItem(), "<img", marked);
    EXPECT_GE(marked.size(), 4u) << "title, two songs and the failure line";
    for (const auto& [shown, format] : marked) {
        EXPECT_EQ(format, Qt::PlainText) << shown.toStdString();
    }
    EXPECT_EQ(web.connections(), 0) << "a title or a line of the player fetched an image";
    screenshot("markup", "en");
}

// The one test here that destroys the model before the views, against the usual order.
TEST_F(StageViewsTest, WarningsAfterTheLoadAreNotCollectedAsTheLoadsProblems) {
    stage_ = std::make_unique<StageWindow>(LUMETRA_EXECUTABLE);
    views_ = std::make_unique<StageViews>(*stage_);
    settle();
    // With the model gone, every binding to it warns. The load's collection
    // of warnings ended with the load: these must not reach it (under the
    // sanitizers, a write into the finished constructor's frame aborts).
    stage_.reset();
    settle();
    EXPECT_NE(findItem(views_->window().contentItem(), "titleText"), nullptr) << "the views are still whole";
    views_.reset();
}

TEST_F(StageViewsTest, ChangingTheLanguageRelabelsAtOnce) {
    stage_ = loadedStage("en");
    views_ = std::make_unique<StageViews>(*stage_);
    settle();
    EXPECT_EQ(text("role_1"), "Primary");
    // The views are not built again, so each label checked below has to follow the model by
    // itself.
    QMetaObject::invokeMethod(item("language_zh"), "clicked");
    settle();
    EXPECT_EQ(stage_->language(), "zh");
    EXPECT_EQ(text("openButton"), "開啟演出包…");
    EXPECT_EQ(text("role_1"), "主機");
    EXPECT_EQ(text("subtitleText"), "2首 · 48000 Hz");
    EXPECT_EQ(item("routingPicker")->property("displayText").toString(), "FOH立體聲試聽");
    EXPECT_EQ(text("mainButton"), "從選取歌曲開始");
    // Emitting the signal does not check a button, so the checked state must come from the model's
    // language.
    EXPECT_TRUE(item("language_zh")->property("checked").toBool());
    EXPECT_FALSE(item("language_en")->property("checked").toBool());
}

// The settings' text and controls grow with the window, as the clock does:
// a full-HD screen uses its size, and everything stays reachable.
TEST_F(StageViewsTest, TheSettingsGrowWithTheWindow) {
    stage_ = loadedStage("en");
    views_ = std::make_unique<StageViews>(*stage_);
    struct Measure {
        double labelHeight, headingHeight, pickerHeight;
    };
    auto measureAt = [&](int width, int height) {
        views_->window().resize(width, height);
        settle();
        expectControlsReachable(std::to_string(width) + "x" + std::to_string(height));
        auto fontHeight = [&](const char* name) {
            return item(name) ? QFontMetricsF(item(name)->property("font").value<QFont>()).height() : 0.0;
        };
        return Measure{fontHeight("routingLabel"), fontHeight("levelCaption"),
                       item("routingPicker") ? item("routingPicker")->height() : 0.0};
    };
    const Measure laptop = measureAt(1366, 768);
    const Measure fullHD = measureAt(1920, 1080);
    EXPECT_GT(laptop.labelHeight, 0);
    EXPECT_GT(fullHD.labelHeight, laptop.labelHeight * 1.2);
    EXPECT_GT(fullHD.headingHeight, laptop.headingHeight * 1.2);
    EXPECT_GT(fullHD.pickerHeight, laptop.pickerHeight * 1.2);
}

TEST_F(StageViewsTest, RaisingTheLevelAboveTheTestLevelAsksFirstAndNamesTheLevel) {
    stage_ = loadedStage("en");
    stage_->setLevel(-36);
    views_ = std::make_unique<StageViews>(*stage_);
    settle();
    QQuickItem* box = item("levelBox");
    QObject* confirm = views_->window().findChild<QObject*>("levelConfirm");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(confirm, nullptr);
    // The operator turns the level box; the dialog's answer, if one is asked.
    enum class Answer { none, accept, reject };
    struct Case {
        int from, to;
        bool asks;
        Answer answer;
        int level;  // in force afterwards
    };
    const Case cases[] = {
        {-36, -40, false, Answer::none, -40},   // lower: at once
        {-40, -38, false, Answer::none, -38},   // still below the test level
        {-38, -20, true, Answer::reject, -38},  // above it: asked, kept on Cancel
        {-38, -20, true, Answer::accept, -20},  // and raised on OK
        {-20, -10, false, Answer::none, -10},   // once above it, a further raise does not ask again
        {-10, -30, false, Answer::none, -30},
        {-30, -40, false, Answer::none, -40},   // back below the test level
        {-40, -35, true, Answer::accept, -35},  // and the next crossing asks again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " → " + std::to_string(c.to));
        ASSERT_EQ(stage_->level(), c.from);
        box->setProperty("value", c.to);
        QMetaObject::invokeMethod(box, "valueModified");
        settle();
        EXPECT_EQ(confirm->property("opened").toBool(), c.asks);
        if (c.asks) {
            const std::string named = (c.to < 0 ? "−" : "") + std::to_string(std::abs(c.to)) + " dB";
            EXPECT_NE(text("levelConfirmText").toStdString().find("The next start plays at " + named),
                      std::string::npos)
                << text("levelConfirmText").toStdString();
            EXPECT_EQ(stage_->level(), c.from) << "raised before the operator confirmed";
            EXPECT_EQ(box->property("value").toInt(), c.from) << "the box shows a level not in force";
            screenshot("level-confirm", "en");
            QMetaObject::invokeMethod(confirm, c.answer == Answer::accept ? "accept" : "reject");
            settle();
            EXPECT_FALSE(confirm->property("opened").toBool());
        }
        EXPECT_EQ(stage_->level(), c.level);
        EXPECT_EQ(box->property("value").toInt(), c.level);
    }
    // Raised one step at a time from the test level to −6 dB: one question.
    stage_->setLevel(-36);
    settle();
    int questions = 0;
    for (int level = -35; level <= -6; ++level) {
        box->setProperty("value", level);
        QMetaObject::invokeMethod(box, "valueModified");
        settle();
        if (confirm->property("opened").toBool()) {
            ++questions;
            QMetaObject::invokeMethod(confirm, "accept");
            settle();
        }
    }
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(stage_->level(), -6);
    // The caption names what the route carries: in patch mode every output.
    stage_->setMode(int(RouteMode::patch));
    settle();
    EXPECT_EQ(text("levelCaption").toStdString(),
              "Output level −6 dB (above the test level of −36 dB). The patch plays every output of the show "
              "(FOH, in-ears, click, timecode).");
    stage_->setMode(int(RouteMode::monitor));
    // The level is a stored preference: the tests after this one in the
    // same process start at the test level again.
    Preferences::remove(StageWindow::levelPreferenceKey);
}

TEST_F(StageViewsTest, APairedStandbyCountsDownAndALostDeviceIsShownInBothLanguages) {
    if (const auto why = loopbacksUnavailable()) {
        GTEST_SKIP() << *why;
    }
    const std::string sink = "Lumetra Hotplug Views " + std::to_string(::getpid());
    for (const char* language : {"zh", "en"}) {
        SCOPED_TRACE(language);
        stage_ = loadedStage(language);
        views_ = std::make_unique<StageViews>(*stage_);

        // A standby waiting for the start: the countdown in the status.
        stage_->setA(deviceID(*stage_, loopbackA));
        stage_->pair().setRole(int(PairRole::standby));
        // A generated key: the player refuses one of fewer than 16 different bytes.
        stage_->pair().setPairKey("4f1c0e9d2b7a6c5e8f3d1a0b9c8e7f6a5d4c3b2a1908f7e6d5c4b3a29180f7e6");
        stage_->pair().setPairAddress(QString::fromStdString("127.0.0.1:" + std::to_string(46000 + ::getpid() % 1000)));
        stage_->pair().setStartTime(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 75));
        spinUntil([&] { return !stage_->error().isEmpty(); }, 3s);  // the keychain notice of this bus
        click("mainButton");
        ASSERT_NE(stage_->process(), nullptr) << stage_->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return stage_->statusText().contains("1:"); }, 15s))
            << stage_->statusText().toStdString();
        EXPECT_TRUE(shown("pairStatusText"));
        EXPECT_TRUE(shown("startingText"));
        EXPECT_FALSE(shown("clockPanel"));
        expectControlsReachable("standby");
        screenshot("standby-countdown", language);
        hold("mainButton", 1300ms);
        ASSERT_EQ(stage_->process(), nullptr);
        stage_->pair().setRole(int(PairRole::solo));

        // A chosen device that leaves the server.
        const std::string command = "timeout 5 pw-cli create-node adapter '{ factory.name=support.null-audio-sink "
                                    "node.name=lumetra_hotplug_views_" + std::to_string(::getpid()) + " node.description=\"" + sink +
                                    "\" media.class=Audio/Sink audio.channels=2 audio.position=[FL FR] "
                                    "object.linger=true }' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            GTEST_SKIP() << "pw-cli could not add a device";
        }
        ASSERT_TRUE(spinUntil([&] { return deviceID(*stage_, sink) != 0; }, 5s));
        const uint id = deviceID(*stage_, sink);
        stage_->setA(id);
        ASSERT_EQ(std::system(("timeout 5 pw-cli destroy lumetra_hotplug_views_" + std::to_string(::getpid()) +
                               " >/dev/null 2>&1").c_str()),
                  0);
        ASSERT_TRUE(spinUntil([&] { return !stage_->deviceNote().isEmpty(); }, 5s));
        settle();
        EXPECT_TRUE(shown("deviceNote"));
        EXPECT_TRUE(item("deviceAPicker")->property("displayText").toString().contains(QString::fromStdString(sink)));
        EXPECT_FALSE(enabled("mainButton"));
        screenshot("lost-device", language);

        views_.reset();
        stage_.reset();
    }
}

} // namespace
} // namespace lumetra
