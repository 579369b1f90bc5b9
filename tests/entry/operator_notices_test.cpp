#include "entry/operator_notices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

namespace lumetra {
namespace {

// Standard error redirected into a pipe for the life of the object.
class CapturedStandardError {
public:
    CapturedStandardError() {
        EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(pipe_[1], STDERR_FILENO);
    }
    ~CapturedStandardError() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }

    // Everything written so far.
    std::string drain() {
        std::string text;
        char block[65536];
        ssize_t n = 0;
        while ((n = ::read(pipe_[0], block, sizeof block)) > 0) {
            text.append(block, size_t(n));
        }
        return text;
    }

    // Fills the pipe until a write would block; returns the bytes written.
    size_t fill() {
        const std::string block(4096, 'x');
        size_t total = 0;
        ssize_t n = 0;
        while ((n = ::write(pipe_[1], block.data(), block.size())) > 0) {
            total += size_t(n);
        }
        // Writes of a whole page are atomic: top up what is left byte by byte.
        while (::write(pipe_[1], "x", 1) == 1) {
            ++total;
        }
        return total;
    }

private:
    int pipe_[2]{-1, -1};
    int saved_ = -1;
};

TEST(OperatorNotices, EachNoticeIsWrittenOnceUntilAnotherComes) {
    CapturedStandardError captured;
    OperatorNotices notices;
    notices.say("備機就緒");
    notices.say("備機就緒");
    notices.say("standby ready");
    notices.say("備機就緒");
    EXPECT_EQ(captured.drain(), "備機就緒\nstandby ready\n備機就緒\n");
}

TEST(OperatorNotices, ABlockedReaderDropsNewerNoticesWhileOneIsPending) {
    CapturedStandardError captured;
    OperatorNotices notices;
    const int flagsBefore = ::fcntl(STDERR_FILENO, F_GETFL);
    const size_t filler = captured.fill();
    notices.say("first");   // nothing fits: stays pending
    notices.say("second");  // dropped: "first" still waits
    EXPECT_EQ(::fcntl(STDERR_FILENO, F_GETFL), flagsBefore) << "the descriptor's flags are restored";
    EXPECT_EQ(captured.drain().size(), filler);
    notices.say("third");   // writes the pending notice, then this one
    EXPECT_EQ(captured.drain(), "first\nthird\n");
}

TEST(OperatorNotices, TheSocketsControllerGetsEveryNoticeOnceEvenWhileStandardErrorIsBlocked) {
    CapturedStandardError captured;
    OperatorNotices notices;
    std::vector<std::string> forwarded;
    notices.forwardTo([&](const std::string& text) { forwarded.push_back(text); });
    (void)captured.fill();
    notices.say("first");
    notices.say("first");
    notices.say("second");  // dropped on standard error, not on the socket
    notices.say("first");
    EXPECT_EQ(forwarded, (std::vector<std::string>{"first", "second", "first"}));
    notices.forwardTo({});
    notices.say("after the end");
    EXPECT_EQ(forwarded.size(), 3u);
}

} // namespace
} // namespace lumetra
