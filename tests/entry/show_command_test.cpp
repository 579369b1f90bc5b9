// Live-control lines become commands only when they match exactly.
#include "entry/show_command.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Kind = ShowCommand::Kind;

TEST(ShowCommand, LinesMatchExactlyAndEverythingElseIsUnknownCarryingTheLine) {
    const struct {
        const char* line;
        Kind kind;
        const char* entryID;
    } cases[] = {
        {"stop", Kind::stop, ""},          {"switch", Kind::switchOutput, ""},
        {"go", Kind::go, ""},              {"next", Kind::next, ""},
        {"previous", Kind::previous, ""},  {"hold", Kind::hold, ""},
        {"hold off", Kind::holdOff, ""},   {"goto intro", Kind::gotoEntry, "intro"},
        {"goto 第二首", Kind::gotoEntry, "第二首"},
        {"goto", Kind::unknown, ""},       {"goto ", Kind::unknown, ""},
        {"goto a b", Kind::unknown, ""},   {"goto a\r", Kind::unknown, ""},
        {"Go", Kind::unknown, ""},         {"hold  off", Kind::unknown, ""},
        {"next ", Kind::unknown, ""},      {"", Kind::unknown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ShowCommand command = parseCommandLine(c.line, "socket");
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.entryID, c.entryID);
        EXPECT_EQ(command.text, c.line);
        EXPECT_EQ(command.source, "socket");
        EXPECT_EQ(command.navigates(), c.kind != Kind::stop && c.kind != Kind::switchOutput && c.kind != Kind::unknown);
        if (c.kind != Kind::unknown) {
            EXPECT_EQ(command.words(), c.line) << "the words name the command as it is written";
        }
    }
}

} // namespace
} // namespace lumetra
