#include "engine/core/show_engine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace lumetra::testing {
namespace {

// A raised stop signal sets the flag in a child process, so the flag of
// this process stays down for the other tests.
TEST(StopFlagTest, StopSignalsRaiseTheFlag) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            show_stop_on_signals();
            const bool raisedEarly = show_stop_requested();
            raise(signalNumber);
            _exit(!raisedEarly && show_stop_requested() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the signal killed the child";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
} // namespace lumetra::testing
