// What the window remembers between launches: the outputs by name, the
// routing, the role, the standby address, the last show and its own size;
// a remembered device that is absent at launch is shown missing and never
// replaced by another.
#include "stage_fixture.h"

#include "preferences/preferences.h"
#include "engine/route_mode.h"
#include "pair/pair_role.h"
#include "window/stage_views.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

TEST_F(StageTest, TheNextLaunchRestoresTheSessionByName) {
    {
        auto stage = loadedStage("en", {}, scriptedDevices_);
        stage->setA(deviceID(*stage, loopbackA));
        stage->setB(deviceID(*stage, loopbackB));
        stage->setMode(int(RouteMode::patch));
        stage->pair().setPairAddress("10.0.0.2:45000");
        StageViews views(*stage);
        views.window().resize(1100, 720);
        spinUntil([] { return false; }, 200ms);
    }
    // The devices come back in another order with other ids: found by name.
    FakeAudioPlatform reordered;
    reordered.addDevice(91, "Lumetra Silent Output");
    reordered.addDevice(92, loopbackB);
    reordered.addDevice(93, loopbackA);
    StageWindow stage(LUMETRA_EXECUTABLE, reordered);
    stage.appear({"lumetra"});
    EXPECT_EQ(stage.a(), 93u);
    EXPECT_EQ(stage.b(), 92u);
    EXPECT_EQ(stage.mode(), int(RouteMode::patch));
    EXPECT_EQ(stage.pair().pairAddress(), "10.0.0.2:45000");
    ASSERT_TRUE(spinUntil([&] { return stage.hasTimeline(); }, 30s)) << "the last show is opened again";
    EXPECT_EQ(stage.setlist().title(), "巡演 Tour");
    StageViews views(stage);
    EXPECT_EQ(views.window().width(), 1100);
    EXPECT_EQ(views.window().height(), 720);
}

TEST_F(StageTest, ARememberedDeviceAbsentAtLaunchIsShownMissingNeverSwapped) {
    Preferences::setText(StageWindow::outputAPreferenceKey, "Stage Rack Interface");
    Preferences::setText(StagePair::rolePreferenceKey, "primary");
    StageWindow stage(LUMETRA_EXECUTABLE, scriptedDevices_);
    stage.setLanguage("en");
    stage.appear({"lumetra"});
    EXPECT_EQ(stage.a(), StageWindow::missingA) << "another device took its place";
    EXPECT_EQ(stage.pair().role(), int(PairRole::primary));
    const QVariantList choices = stage.deviceAChoices();
    EXPECT_EQ(choices.back().toMap()["text"].toString(), "Stage Rack Interface — missing");
    EXPECT_EQ(stage.aIndex(), int(choices.size()) - 1);
    EXPECT_FALSE(stage.mainEnabled());
}

} // namespace
} // namespace lumetra
