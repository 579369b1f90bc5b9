// The window by keyboard: Tab reaches every control in reading order, no
// key or wheel changes routing or devices, and a show stops only by a held
// key on Stop, never by a single press.
#include "stage_fixture.h"

#include "window/stage_views.h"

#include <QQuickItem>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

QQuickItem* named(QQuickItem* root, const QString& name) {
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = named(child, name)) {
            return found;
        }
    }
    return nullptr;
}

class StageKeyboardTest : public StageTest {
protected:
    void show(const std::string& script) {
        stage_ = loadedStage("en", fakePlayer(folder_.path(), script), scriptedDevices_);
        views_ = std::make_unique<StageViews>(*stage_);
        views_->window().requestActivate();
        settle();
    }
    void settle() { spinUntil([] { return false; }, 150ms); }
    QQuickItem* item(const char* name) { return named(views_->window().contentItem(), name); }
    // The name of the focused control (or of its nearest named ancestor).
    std::string focused() {
        for (QQuickItem* at = views_->window().activeFocusItem(); at != nullptr; at = at->parentItem()) {
            if (!at->objectName().isEmpty()) {
                return at->objectName().toStdString();
            }
        }
        return {};
    }
    void key(Qt::Key key) {
        QTest::keyClick(&views_->window(), key);
        settle();
    }

    std::unique_ptr<StageWindow> stage_;
    std::unique_ptr<StageViews> views_;
};

TEST_F(StageKeyboardTest, TabReachesEveryControlInReadingOrder) {
    show("exec sleep 30");
    stage_->setA(deviceID(*stage_, loopbackA));
    stage_->pair().setPairKey(QString(64, 'a'));
    const auto tabOrder = [&] {
        settle();
        std::vector<std::string> visited;
        for (int i = 0; i < 60; ++i) {
            key(Qt::Key_Tab);
            const std::string name = focused();
            if (!visited.empty() && name == visited.front()) {
                break;  // round once
            }
            if (visited.empty() || visited.back() != name) {
                visited.push_back(name);
            }
        }
        return visited;
    };
    const auto expectInOrder = [](std::vector<std::string> visited, const std::vector<std::string>& expected) {
        // The round starts wherever the focus was: read it from the top.
        const auto top = std::find(visited.begin(), visited.end(), expected.front());
        std::rotate(visited.begin(), top, visited.end());
        std::string all;
        for (const std::string& name : visited) {
            all += name + " ";
        }
        std::vector<size_t> at;
        for (const std::string& name : expected) {
            const auto found = std::find(visited.begin(), visited.end(), name);
            EXPECT_NE(found, visited.end()) << name << " is not reached by Tab: " << all;
            if (found != visited.end()) {
                at.push_back(size_t(found - visited.begin()));
            }
        }
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << "Tab does not follow the reading order: " << all;
    };
    {
        SCOPED_TRACE("single");
        expectInOrder(tabOrder(), {"language_zh", "language_en", "openButton", "setlist", "routingPicker",
                                   "deviceAPicker", "deviceBPicker", "failoverBox", "role_0", "role_1", "role_2",
                                   "mainButton", "levelBox"});
    }
    {
        SCOPED_TRACE("primary");
        stage_->pair().setRole(1);
        expectInOrder(tabOrder(), {"language_zh", "language_en", "openButton", "setlist", "routingPicker",
                                   "deviceAPicker", "role_0", "role_1", "role_2", "addressField", "keyField",
                                   "generateButton", "copyButton", "startHour", "startMinute", "mainButton",
                                   "levelBox"});
    }
}

TEST_F(StageKeyboardTest, ArrowKeysAndTheWheelNeverChangeTheDevicesOrTheRouting) {
    show("exec sleep 30");
    stage_->setA(deviceID(*stage_, loopbackA));
    settle();
    for (const char* picker : {"deviceAPicker", "deviceBPicker", "routingPicker"}) {
        SCOPED_TRACE(picker);
        QQuickItem* box = item(picker);
        ASSERT_NE(box, nullptr);
        box->forceActiveFocus();
        const uint a = stage_->a();
        const uint b = stage_->b();
        const int mode = stage_->mode();
        for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown}) {
            key(k);
        }
        const QPointF centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2));
        for (int delta : {-120, -120, 120}) {
            QWheelEvent wheel(centre, views_->window().mapToGlobal(centre), {}, QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(&views_->window(), &wheel);
        }
        settle();
        EXPECT_EQ(stage_->a(), a);
        EXPECT_EQ(stage_->b(), b);
        EXPECT_EQ(stage_->mode(), mode);
    }
}

TEST_F(StageKeyboardTest, OnlyAHeldSpaceOnStopStopsTheShow) {
    show("exec sleep 30");
    stage_->setA(deviceID(*stage_, loopbackA));
    settle();
    stage_->start();
    ASSERT_NE(stage_->process(), nullptr);
    settle();
    item("mainButton")->forceActiveFocus();
    for (Qt::Key k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        key(k);
    }
    QTest::keyPress(&views_->window(), Qt::Key_Space);
    spinUntil([] { return false; }, 400ms);
    QTest::keyRelease(&views_->window(), Qt::Key_Space);
    settle();
    EXPECT_NE(stage_->process(), nullptr) << "a single or short press stopped the show";
    QTest::keyPress(&views_->window(), Qt::Key_Space);
    spinUntil([] { return false; }, 500ms);
    EXPECT_GT(item("holdProgress")->width(), 0) << "the hold shows its progress";
    spinUntil([] { return false; }, 800ms);
    QTest::keyRelease(&views_->window(), Qt::Key_Space);
    settle();
    EXPECT_EQ(stage_->process(), nullptr) << "a held Space did not stop the show";
    EXPECT_TRUE(stage_->hasEndState());
    // The spot where Stop was starts nothing now: not a click, not Space.
    QQuickItem* main = item("mainButton");
    const QPoint centre = main->mapToScene(QPointF(main->width() / 2, main->height() / 2)).toPoint();
    QTest::mouseClick(&views_->window(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(&views_->window(), Qt::LeftButton, {}, centre);
    key(Qt::Key_Space);
    QTest::keyClick(&views_->window(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(stage_->process(), nullptr) << "one click or key on Stop's spot restarted the show";
    EXPECT_TRUE(item("endState")->isVisible());
    EXPECT_TRUE(item("resumeButton") != nullptr);
}

TEST_F(StageKeyboardTest, TheCloseQuestionTakesTheFocusOnKeepPlaying) {
    show("exec sleep 30");
    stage_->setA(deviceID(*stage_, loopbackA));
    stage_->start();
    ASSERT_NE(stage_->process(), nullptr);
    views_->window().close();
    settle();
    EXPECT_EQ(focused(), "keepPlayingButton");
    key(Qt::Key_Space);
    EXPECT_NE(stage_->process(), nullptr);
    EXPECT_TRUE(views_->window().isVisible());
    stage_->stop();
}

} // namespace
} // namespace lumetra
