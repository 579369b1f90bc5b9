// Route tables and the route modes' names.
#include "engine/route_table.h"

#include "support/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumetra {
namespace {

// Table entries above 0 are show ports counted from 1, 0 is a silent channel, and -2 and -1 are
// the left and right of the preview. Monitor gives the same two entries for 48 ports as for 3,
// since the number of ports does not matter to it.
TEST(RouteTable, EachModeMapsTheDeviceChannels) {
    struct Case {
        const char* name;
        RouteMode mode;
        int64_t deviceChannels;
        int64_t showPorts;
        std::vector<int32_t> expected;
    };
    std::vector<int32_t> patch64(64, 0);
    for (int k = 0; k < 48; ++k) {
        // Channel index 47 gets port 48; indexes 48 to 63 keep the 0 they were filled with.
        patch64[size_t(k)] = k + 1;
    }
    const Case cases[] = {
        {"monitor on two channels: preview left and right", RouteMode::monitor, 2, 48, {-2, -1}},
        {"monitor on six channels: the rest silent", RouteMode::monitor, 6, 3, {-2, -1, 0, 0, 0, 0}},
        {"patch one to one", RouteMode::patch, 3, 3, {1, 2, 3}},
        {"patch 48 ports on 64 channels: 49-64 silent", RouteMode::patch, 64, 48, patch64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routeTable(c.mode, c.deviceChannels, c.showPorts), c.expected);
    }
}

TEST(RouteMode, IDsRoundTripAndNamesComeInBothLanguages) {
    EXPECT_EQ(routeModeID(RouteMode::monitor), "monitor");
    EXPECT_EQ(routeModeID(RouteMode::patch), "patch");
    for (const RouteMode mode : allRouteModes) {
        // Covers each mode in allRouteModes, so a mode listed there must have an ID that reads
        // back.
        EXPECT_EQ(routeModeFromID(routeModeID(mode)), mode);
    }
    // IDs are matched with their case, and text that names no mode gives an empty result.
    EXPECT_FALSE(routeModeFromID("Monitor"));
    EXPECT_FALSE(routeModeFromID(""));
    {
        testing::LanguageScope english("en");
        EXPECT_EQ(routeModeName(RouteMode::monitor), "FOH stereo preview");
        EXPECT_EQ(routeModeName(RouteMode::patch), "Show package multichannel patch");
    }
    {
        testing::LanguageScope chinese("zh-Hant");
        EXPECT_EQ(routeModeName(RouteMode::monitor), "FOH立體聲試聽");
        EXPECT_EQ(routeModeName(RouteMode::patch), "演出包多路Patch");
    }
}

} // namespace
} // namespace lumetra
