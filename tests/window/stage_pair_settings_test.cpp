// Pair settings that stay honest: a refused start time is no longer refused
// once it is fixed, the start clock can be set at any moment, and Generate
// asks before it replaces a stored key.
#include "stage_fixture.h"

#include "pair/pair_role.h"
#include "window/stage_views.h"

#include <QQuickItem>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

QDateTime secondsFromNow(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + seconds);
}

TEST_F(StageTest, AFixedStartTimeIsNoLongerRefusedAndTheClockCanBeSetAnyTime) {
    auto stage = loadedStage("en", fakePlayer(folder_.path(), "exec sleep 30"), scriptedDevices_);
    stage->setA(deviceID(*stage, loopbackA));
    stage->pair().setRole(int(PairRole::primary));
    stage->pair().setPairKey(QString::fromStdString("4f1c0e9d2b7a6c5e8f3d1a0b9c8e7f6a5d4c3b2a1908f7e6d5c4b3a29180f7e6"));
    stage->pair().setPairAddress("127.0.0.1:45000");
    stage->pair().setStartTime(secondsFromNow(-60));
    stage->start();
    ASSERT_EQ(stage->process(), nullptr);
    EXPECT_EQ(stage->error(), "The start time must be 5 seconds to 15 minutes away, the same on both machines.");
    stage->pair().setStartTime(secondsFromNow(120));
    EXPECT_EQ(stage->error(), "") << "the refusal stayed after the time was fixed";
    stage->start();
    EXPECT_NE(stage->process(), nullptr) << stage->error().toStdString();
    stage->stop();

    // A clock time that has passed today means tomorrow's.
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    stage->pair().setStartClock(hourAgo.time().hour(), hourAgo.time().minute());
    EXPECT_GT(stage->pair().startTime(), QDateTime::currentDateTime());
    EXPECT_EQ(stage->pair().startHour(), hourAgo.time().hour());
    EXPECT_EQ(stage->pair().startMinute(), hourAgo.time().minute());
}

// The pair settings tell their own views of a change: typing a key, an
// address or a start time redraws the pair's controls, not the whole window;
// a change of role redraws the window too, whose device B follows it.
TEST_F(StageTest, ThePairSettingsChangeOnTheirOwnSignal) {
    auto stage = loadedStage("en", {}, scriptedDevices_);
    int pairChanges = 0;
    int windowChanges = 0;
    QObject::connect(&stage->pair(), &StagePair::changed, [&] { ++pairChanges; });
    QObject::connect(stage.get(), &StageWindow::changed, [&] { ++windowChanges; });
    const std::vector<std::pair<const char*, std::function<void()>>> edits{
        {"key", [&] { stage->pair().setPairKey(QString(64, QChar(u'a'))); }},
        {"address", [&] { stage->pair().setPairAddress("192.168.77.9:45123"); }},
        {"start time", [&] { stage->pair().setStartTime(secondsFromNow(300)); }},
    };
    // Values no other test stores, so that each is a change.
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        pairChanges = 0;
        windowChanges = 0;
        edit();
        EXPECT_EQ(pairChanges, 1);
        EXPECT_EQ(windowChanges, 0);
    }
    pairChanges = 0;
    stage->pair().setRole(int(PairRole::standby));
    EXPECT_EQ(pairChanges, 1);
    EXPECT_GE(windowChanges, 1);
    EXPECT_FALSE(stage->deviceBEnabled());
}

TEST_F(StageTest, GenerateAsksBeforeReplacingAStoredKey) {
    auto stage = loadedStage("en", {}, scriptedDevices_);
    stage->pair().setRole(int(PairRole::primary));
    StageViews views(*stage);
    spinUntil([] { return false; }, 200ms);
    const auto find = [&](const char* name) {
        std::function<QQuickItem*(QQuickItem*)> visit = [&](QQuickItem* at) -> QQuickItem* {
            if (at->objectName() == name) {
                return at;
            }
            for (QQuickItem* child : at->childItems()) {
                if (QQuickItem* found = visit(child)) {
                    return found;
                }
            }
            return nullptr;
        };
        return visit(views.window().contentItem());
    };
    QObject* confirm = views.window().findChild<QObject*>("replaceKeyConfirm");
    ASSERT_NE(confirm, nullptr);
    QQuickItem* generate = find("generateButton");
    ASSERT_NE(generate, nullptr);

    // No key yet: Generate makes one at once.
    stage->pair().setPairKey("");
    QMetaObject::invokeMethod(generate, "clicked");
    spinUntil([] { return false; }, 200ms);
    EXPECT_FALSE(confirm->property("opened").toBool());
    const QString first = stage->pair().pairKey();
    EXPECT_EQ(first.size(), 64);

    // A stored key: asked first; Cancel keeps it, OK replaces it.
    QMetaObject::invokeMethod(generate, "clicked");
    spinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(confirm->property("opened").toBool());
    EXPECT_EQ(stage->pair().pairKey(), first) << "replaced before the operator confirmed";
    QMetaObject::invokeMethod(confirm, "reject");
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(stage->pair().pairKey(), first);
    QMetaObject::invokeMethod(generate, "clicked");
    spinUntil([] { return false; }, 200ms);
    QMetaObject::invokeMethod(confirm, "accept");
    spinUntil([] { return false; }, 200ms);
    EXPECT_NE(stage->pair().pairKey(), first);
    EXPECT_EQ(stage->pair().pairKey().size(), 64);
}

// The player is allowed the system default output only when the operator
// chose it; it is named as the default in the list.
TEST_F(StageTest, TheSystemDefaultIsAllowedOnlyWhenChosen) {
    scriptedDevices_.addDevice(73, "Lumetra Silent Output").isDefault = true;
    const auto player = fakePlayer(folder_.path(), "exec sleep 30");
    auto stage = loadedStage("en", player, scriptedDevices_);
    bool listed = false;
    for (const QVariant& choice : stage->deviceAChoices()) {
        listed = listed || choice.toMap()["text"].toString().endsWith("Lumetra Silent Output · 2ch · 48000 Hz · system default");
    }
    EXPECT_TRUE(listed) << "the default is not named as such";
    for (const auto& [device, allowed] : {std::pair{std::string(loopbackA), false}, std::pair{std::string("Lumetra Silent Output"), true}}) {
        SCOPED_TRACE(device);
        std::filesystem::remove(folder_.path() / "arguments.key");
        stage->setA(deviceID(*stage, device));
        stage->start();
        ASSERT_NE(stage->process(), nullptr) << stage->error().toStdString();
        ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(folder_.path() / "arguments.key"); }, 10s));
        std::ifstream file(folder_.path() / "arguments");
        std::vector<std::string> arguments;
        for (std::string line; std::getline(file, line);) {
            arguments.push_back(line);
        }
        EXPECT_EQ(std::count(arguments.begin(), arguments.end(), "--allow-default"), allowed ? 1 : 0);
        stage->stop();
    }
}

} // namespace
} // namespace lumetra
