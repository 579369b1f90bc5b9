// The window itself, rendered offscreen: what it shows in each state, which
// controls are enabled, and a PNG of every state in both languages.
#include "stage_fixture.h"

#include "tools/showwriter/show_writer.h"
#include "window/stage_views.h"

#include <QDateTime>
#include <QQuickItem>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;
namespace sw = lumetra::showwriter;

// The item called `name` in the visual tree under `root`. Delegates of
// repeaters and lists belong to the visual tree only, not to the object tree.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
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

class StageViewsTest : public StageTest {
protected:
    QQuickItem* item(const char* name) const {
        QQuickItem* found = findItem(views_->window().contentItem(), name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool enabled(const char* name) const { return item(name) != nullptr && item(name)->isEnabled(); }
    bool shown(const char* name) const { return item(name) != nullptr && item(name)->isVisible(); }
    QString text(const char* name) const { return item(name) ? item(name)->property("text").toString() : QString(); }

    // Lets the views catch up with the model and draw.
    void settle() { spinUntil([] { return false; }, 150ms); }

    // The enabled state of every control of the table, in one comparison.
    void expectEnabled(const std::map<std::string, bool>& expected) const {
        std::map<std::string, bool> actual;
        for (const auto& [name, _] : expected) {
            actual[name] = enabled(name.c_str());
        }
        EXPECT_EQ(actual, expected);
    }

    void screenshot(const std::string& state, const std::string& language) {
        settle();
        const std::filesystem::path folder = LUMETRA_SCREENSHOTS;
        std::filesystem::create_directories(folder);
        const QImage image = views_->window().grabWindow();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString::fromStdString((folder / (state + "-" + language + ".png")).string())));
    }

    void click(const char* name) {
        QQuickItem* button = item(name);
        ASSERT_NE(button, nullptr);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(&views_->window(), Qt::LeftButton, {}, centre.toPoint());
    }

    std::unique_ptr<StageWindow> stage_;
    std::unique_ptr<StageViews> views_;
};

struct Words {
    std::string language;
    QString songs, open, stop, choose, role1, noB, noBPaired, playing, ready, routing;
};

const Words english{"en", "2 songs · 48000 Hz", "Open Show Package…", "Stop", "Choose a device", "Primary",
                    "No device B", "No device B with two Macs", "Playing", "Ready", "FOH stereo preview"};
const Words chinese{"zh", "2首 · 48000 Hz", "開啟演出包…", "停止", "選取裝置", "主機",
                    "不用B裝置", "雙機時不用B裝置", "播放中", "待命", "FOH立體聲試聽"};

TEST_F(StageViewsTest, EveryStateInBothLanguages) {
    const std::optional<std::string> noLoopbacks = loopbacksUnavailable();
    for (const Words& words : {chinese, english}) {
        SCOPED_TRACE(words.language);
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

        // Primary role: no device B, the pairing fields appear.
        QMetaObject::invokeMethod(item("role_1"), "clicked");
        settle();
        EXPECT_EQ(stage_->role(), 1);
        EXPECT_EQ(item("deviceBPicker")->property("displayText").toString(), words.noBPaired);
        EXPECT_TRUE(shown("addressField"));
        EXPECT_TRUE(shown("keyField"));
        EXPECT_TRUE(shown("startHour"));
        expectEnabled({{"deviceBPicker", false}, {"deviceAPicker", true}, {"addressField", true},
                       {"keyField", true}, {"generateButton", true}, {"copyButton", false}});
        QMetaObject::invokeMethod(item("generateButton"), "clicked");
        settle();
        expectEnabled({{"copyButton", true}});
        EXPECT_EQ(item("keyField")->property("echoMode").toInt(), 2) << "the key is masked";
        screenshot("primary", words.language);
        QMetaObject::invokeMethod(item("role_0"), "clicked");
        settle();
        EXPECT_FALSE(shown("addressField"));
        EXPECT_EQ(item("deviceBPicker")->property("displayText").toString(), words.noB);
        expectEnabled({{"deviceBPicker", true}});

        if (noLoopbacks) {
            continue;
        }
        // Playing on two outputs: the settings are locked, the report shows.
        stage_->setA(deviceID(*stage_, loopbackA));
        stage_->setB(deviceID(*stage_, loopbackB));
        settle();
        expectEnabled({{"mainButton", true}, {"switchButton", false}});
        click("mainButton");
        ASSERT_NE(stage_->process(), nullptr) << stage_->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return stage_->report() && stage_->report()->warmReady &&
                                           stage_->report()->position > 0; }, 15s))
            << stage_->error().toStdString();
        settle();
        EXPECT_EQ(text("mainButton"), words.stop);
        EXPECT_EQ(text("statusText"), words.playing);
        EXPECT_TRUE(shown("playing_song-1"));
        EXPECT_FALSE(shown("playing_song-2"));
        EXPECT_TRUE(text("endpointLine_0").startsWith("Lumetra Loopback A · "));
        EXPECT_TRUE(text("endpointLine_1").startsWith("Lumetra Loopback B · "));
        EXPECT_TRUE(text("outputText").endsWith("A"));
        EXPECT_TRUE(shown("positionText"));
        expectEnabled({{"language_zh", false}, {"language_en", false}, {"openButton", false},
                       {"routingPicker", false}, {"deviceAPicker", false}, {"deviceBPicker", false},
                       {"role_0", false}, {"role_1", false}, {"mainButton", true}, {"switchButton", true}});
        screenshot("playing", words.language);
        click("mainButton");
        EXPECT_EQ(stage_->process(), nullptr);
        settle();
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
    ListeningPort() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(socket_, 16), 0);
        EXPECT_EQ(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~ListeningPort() { ::close(socket_); }
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // Connections waiting now; each is taken and closed.
    int connections() {
        int count = 0;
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

    const std::optional<std::string> noLoopbacks = loopbacksUnavailable();
    const auto player =
        fakePlayer(folder_.path(), "echo '" + image + "/notice.png\">' >&2; echo 'Failed: " + image +
                                       "/failure.png\">' >&2; exit 1");
    stage_ = loadedStage("en", player);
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
    if (!noLoopbacks) {
        // The child's notices and its failure line.
        stage_->setA(deviceID(*stage_, loopbackA));
        stage_->setRole(int(PairRole::primary));
        stage_->setPairKey(QString::fromStdString(std::string(64, 'b')));
        stage_->setPairAddress("127.0.0.1:45000");
        stage_->setStartTime(QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 120));
        stage_->start();
        ASSERT_NE(stage_->process(), nullptr) << stage_->error().toStdString();
        settle();
        ASSERT_TRUE(spinUntil([&] { return stage_->process() == nullptr; }, 10s));
        settle();
        EXPECT_EQ(text("statusText").toStdString(), "Failed: " + image + "/failure.png\">");
    }

    std::vector<std::pair<QString, int>> marked;
    collectTexts(views_->window().contentItem(), "<img", marked);
    EXPECT_GE(marked.size(), noLoopbacks ? 3u : 4u) << "title, two songs and the failure line";
    for (const auto& [shown, format] : marked) {
        EXPECT_EQ(format, Qt::PlainText) << shown.toStdString();
    }
    EXPECT_EQ(web.connections(), 0) << "a title or a line of the player fetched an image";
    screenshot("markup", "en");
    if (noLoopbacks) {
        GTEST_SKIP() << "the player's lines were not shown: " << *noLoopbacks;
    }
}

TEST_F(StageViewsTest, ChangingTheLanguageRelabelsAtOnce) {
    stage_ = loadedStage("en");
    views_ = std::make_unique<StageViews>(*stage_);
    settle();
    EXPECT_EQ(text("role_1"), "Primary");
    QMetaObject::invokeMethod(item("language_zh"), "clicked");
    settle();
    EXPECT_EQ(stage_->language(), "zh");
    EXPECT_EQ(text("openButton"), "開啟演出包…");
    EXPECT_EQ(text("role_1"), "主機");
    EXPECT_EQ(text("subtitleText"), "2首 · 48000 Hz");
    EXPECT_EQ(item("routingPicker")->property("displayText").toString(), "FOH立體聲試聽");
    EXPECT_EQ(text("mainButton"), "從選取歌曲開始");
    EXPECT_TRUE(item("language_zh")->property("checked").toBool());
    EXPECT_FALSE(item("language_en")->property("checked").toBool());
}

} // namespace
} // namespace lumetra
