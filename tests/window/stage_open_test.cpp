// Opening a show: a folder chosen from inside a show opens that show; a
// folder that is no show is named with its path.
#include "stage_fixture.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;
using namespace std::chrono_literals;

std::string quoted(const std::filesystem::path& path) {
    std::string text;
    text += '"';
    text += path.string();
    text += '"';
    return text;
}

TEST_F(StageTest, AFolderInsideAShowOpensThatShowAndAnyOtherIsNamed) {
    const std::filesystem::path plain = folder_.path() / "notes";
    std::filesystem::create_directories(plain / "inner");
    struct Case {
        std::string name;
        std::filesystem::path chosen;
        bool opens;
        std::string error;
    };
    const std::vector<Case> cases{
        {"the show itself", package_, true, ""},
        {"a song folder inside it", package_ / "02", true, ""},
        {"a folder that is no show", plain / "inner", false,
         quoted(plain / "inner") + " is not a show package: it holds no show.json, nor does the folder around it."},
        {"a folder that is not there", plain / "gone", false, "There is no folder " + quoted(plain / "gone") + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageWindow stage(LUMETRA_EXECUTABLE, scriptedDevices_);
        stage.setLanguage("en");
        stage.load(QString::fromStdString(c.chosen.string()));
        ASSERT_TRUE(spinUntil([&] { return !stage.busy(); }, 30s));
        EXPECT_EQ(stage.hasTimeline(), c.opens) << stage.error().toStdString();
        EXPECT_EQ(stage.error().toStdString(), c.error);
        if (c.opens) {
            EXPECT_EQ(stage.setlist().title(), "巡演 Tour");
            EXPECT_EQ(stage.setlist().selection(), "song-1");
        }
    }
}

} // namespace
} // namespace lumetra
