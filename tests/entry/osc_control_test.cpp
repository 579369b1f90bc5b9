// The OSC receiver in this process: datagrams written by hand in the OSC
// encoding, sent from a socket of the test's own, so the sender's address
// and the replies can be checked byte for byte.
#include "entry/osc/osc_control.h"

#include "base/show_error.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace lumetra {
namespace {

using Kind = ShowCommand::Kind;
using namespace std::chrono_literals;

// An OSC string: its bytes, a NUL, padded to four bytes.
std::string padded(const std::string& text) {
    std::string bytes = text + '\0';
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

std::string message(const std::string& path, const std::string& types = "", const std::string& arguments = "") {
    return padded(path) + padded("," + types) + arguments;
}

std::string int32(int32_t value) {
    const uint32_t big = htonl(uint32_t(value));
    return std::string(reinterpret_cast<const char*>(&big), 4);
}

// A UDP socket on 127.0.0.1 that sends to the receiver and reads its replies.
class Sender {
public:
    Sender() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Sender() { ::close(fd_); }

    void send(int port, const std::string& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram within a second; empty when none came.
    [[nodiscard]] std::string receive() const {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 1000) != 1) {
            return "";
        }
        char bytes[1500];
        const ssize_t size = ::recv(fd_, bytes, sizeof bytes, 0);
        return size > 0 ? std::string(bytes, size_t(size)) : "";
    }

private:
    int fd_;
};

// The commands the receiver queued, waiting up to a second for `count`.
std::vector<ShowCommand> commandsOf(OscControl& osc, size_t count) {
    std::vector<ShowCommand> taken;
    for (int i = 0; i < 100 && taken.size() < count; ++i) {
        for (ShowCommand& command : osc.takeCommands()) {
            taken.push_back(std::move(command));
        }
        std::this_thread::sleep_for(10ms);
    }
    return taken;
}

TEST(OscControl, AllowedSendersMessagesBecomeCommandsAndTheRestIsAnsweredOrCounted) {
    const testing::LanguageScope english("en");
    OscControl osc("127.0.0.1:0", {});
    Sender sender;
    struct Case {
        const char* name;
        std::string datagram;
        Kind kind;
    };
    const Case cases[] = {
        {"go", message("/lumetra/go"), Kind::go},
        {"next", message("/lumetra/next"), Kind::next},
        {"previous", message("/lumetra/previous"), Kind::previous},
        {"switch", message("/lumetra/switch"), Kind::switchOutput},
        {"goto a song number", message("/lumetra/goto", "i", int32(3)), Kind::gotoSong},
        {"goto an entry", message("/lumetra/goto", "s", padded("第二首")), Kind::gotoEntry},
        {"hold", message("/lumetra/hold", "i", int32(1)), Kind::hold},
        {"hold off", message("/lumetra/hold", "i", int32(0)), Kind::holdOff},
        {"a confirmed stop", message("/lumetra/stop", "s", padded("confirm")), Kind::stop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sender.send(osc.port(), c.datagram);
        const std::vector<ShowCommand> taken = commandsOf(osc, 1);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].kind, c.kind);
        EXPECT_TRUE(taken[0].source.starts_with("OSC 127.0.0.1:")) << taken[0].source;
        osc.reply(taken[0], std::nullopt);
        const std::string name = c.datagram.substr(9, c.datagram.find('\0') - 9);
        EXPECT_EQ(sender.receive(), message("/lumetra/reply/" + name, "s", padded("ok")));
    }
    EXPECT_EQ(commandsOf(osc, 0).size(), 0u);

    // Not commands: answered at once, never queued.
    sender.send(osc.port(), message("/lumetra/stop"));
    EXPECT_EQ(sender.receive(), message("/lumetra/reply/stop", "ss",
                                        padded("error") + padded("/lumetra/stop stops the show only with the argument "
                                                                 "\"confirm\".")));
    sender.send(osc.port(), message("/lumetra/hold", "i", int32(2)));
    EXPECT_TRUE(sender.receive().starts_with(padded("/lumetra/reply/hold")));
    sender.send(osc.port(), "not osc at all");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(osc.takeCommands().empty());
    const OscControl::Figures figures = osc.figures();
    EXPECT_EQ(figures.commands, std::size(cases));
    EXPECT_EQ(figures.refusedMessages, 3u);
    EXPECT_EQ(figures.refusedSenders, 0u);
}

TEST(OscControl, ASenderOffTheAllowListIsCountedNeverQueuedNorAnswered) {
    OscControl osc("127.0.0.1:0", {"127.0.0.2"});
    Sender sender;  // sends from 127.0.0.1
    sender.send(osc.port(), message("/lumetra/next"));
    sender.send(osc.port(), message("/lumetra/subscribe"));
    sender.send(osc.port(), message("/lumetra/stop", "s", padded("confirm")));
    EXPECT_EQ(sender.receive(), "") << "nothing is answered";
    EXPECT_TRUE(osc.takeCommands().empty());
    osc.publish(OscStatus{});
    EXPECT_EQ(sender.receive(), "") << "nor subscribed";
    EXPECT_EQ(osc.figures().refusedSenders, 3u);
}

TEST(OscControl, AddressesAndAllowListsAreCheckedWithTheirReasons) {
    const testing::LanguageScope english("en");
    for (const char* address : {"127.0.0.1", "localhost:9000", "127.0.0.1:70000", "127.0.0.1:", "::1:9000"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(OscControl::validAddress(address));
        EXPECT_THROW(OscControl(address, {}), ShowError);
    }
    EXPECT_TRUE(OscControl::validAddress("10.0.0.2:9000"));
    try {
        OscControl osc("127.0.0.1:0", {"10.0.0.300"});
        ADD_FAILURE() << "an address of the allow list that is none was taken";
    } catch (const ShowError& error) {
        EXPECT_STREQ(error.what(), "--osc-allow takes IPv4 addresses separated by commas (got \u201c10.0.0.300\u201d).");
    }
}

} // namespace
} // namespace lumetra
