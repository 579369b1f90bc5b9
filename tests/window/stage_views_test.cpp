// The window itself, rendered offscreen: what it shows in each state, which
// controls are enabled, and a PNG of every state in both languages.
#include "stage_fixture.h"

#include "window/stage_views.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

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
