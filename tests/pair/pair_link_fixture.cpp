#include "pair_link_fixture.h"

#include "base/show_error.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumetra::testing {

PairKeyBytes keyBytes(const std::string& text) {
    // Reads two hex digits for each byte, so "0a" at characters 2 and 3 makes key[1] equal 10. The
    // text needs at least two digits for every key byte; a shorter one ends in an exception.
    PairKeyBytes key{};
    for (size_t i = 0; i < key.size(); ++i) {
        key[i] = uint8_t(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    }
    return key;
}

// Moves both times together, the host time in nanoseconds: 0.5 s adds 500000000. The step must not
// be negative, as it is converted to an unsigned number.
void ManualClock::advance(double seconds) {
    uptime_ += seconds;
    host_ += uint64_t(seconds * 1e9);
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t freeLoopbackPort() {
    ScriptSocket probe;
    // The port is read before the probe's destructor closes the socket, which leaves the port to
    // the caller.
    return ntohs(probe.address().sin_port);
}

std::string loopbackEndpoint(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

namespace {

// Datagrams the script sockets sent, by destination port.
std::mutex sentMutex;
std::map<uint16_t, int64_t> sentToPort;

} // namespace

void forgetSent(uint16_t port) {
    std::lock_guard lock(sentMutex);
    sentToPort[port] = 0;
}

bool awaitDelivered(const PairLink& link) {
    int64_t sent = 0;
    {
        std::lock_guard lock(sentMutex);
        sent = sentToPort[ntohs(link.transport().boundPort())];
    }
    // Read, or dropped by the kernel for want of room.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const PairReceiveCounts counts = link.transport().receiveCounts();
        if (counts.read + counts.kernelDrops >= sent) {
            return link.transport().receiver().awaitRead(counts.read, 0);
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

bool waitReadable(int fd) {
    pollfd watch{fd, POLLIN, 0};
    // Waits up to two seconds of real time, whatever the manual clock says. Both a timeout and an
    // error give false.
    return ::poll(&watch, 1, 2000) == 1;
}

ScriptSocket::ScriptSocket(uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    const sockaddr_in address = loopbackAddress(port);
    // A constructor that throws never reaches its destructor, so the socket has to be closed here
    // by hand.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind");
    }
}

ScriptSocket::~ScriptSocket() {
    ::close(fd_);
}

// Asks the kernel instead of keeping the number given to the constructor, so a port chosen by the
// kernel is reported too.
sockaddr_in ScriptSocket::address() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

void ScriptSocket::sendBytes(const std::string& bytes, const sockaddr_in& to) const {
    const ssize_t sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                  sizeof to);
    if (sent != ssize_t(bytes.size())) throw std::runtime_error("sendto");
    std::lock_guard lock(sentMutex);
    ++sentToPort[ntohs(to.sin_port)];
}

void ScriptSocket::sendPulse(const PairPulse& pulse, const sockaddr_in& to, const std::string& keyText) const {
    const std::optional<std::string> datagram = sealPairPulse(pulse, keyBytes(keyText));
    if (!datagram) throw std::runtime_error("seal");
    sendBytes(*datagram, to);
}

std::vector<std::string> ScriptSocket::drain() const {
    std::vector<std::string> datagrams;
    std::array<char, 2048> buffer;
    while (true) {
        const ssize_t count = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // An empty queue ends the loop. A datagram of zero length gives 0 and is kept as an empty
        // string.
        if (count < 0) return datagrams;
        datagrams.emplace_back(buffer.data(), size_t(count));
    }
}

std::vector<PairPulse> ScriptSocket::drainPulses() const {
    std::vector<PairPulse> pulses;
    for (const std::string& datagram : drain()) {
        const auto pulse = verifyPairDatagram(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(),
                                              keyBytes(pairKeyText), {pairPackage, pairEpoch, pairBegin});
        if (!pulse) continue;
        PairPulse compared = *pulse;
        compared.challenge.reset();
        compared.answers.reset();
        compared.reply.reset();
        pulses.push_back(compared);
    }
    return pulses;
}

PairPulse showPulse(int64_t frame, uint64_t sequence) {
    PairPulse pulse;
    pulse.package = pairPackage;
    pulse.startUTC = pairEpoch;
    pulse.startFrame = pairBegin;
    pulse.frame = frame;
    pulse.sequence = sequence;
    pulse.primaryRun = pairRun;
    return pulse;
}

PairPulse heartbeatPulse(uint64_t sequence, int64_t frame, std::optional<int64_t> content,
                         std::optional<int64_t> host, std::optional<int64_t> revision) {
    PairPulse pulse = showPulse(frame, sequence);
    pulse.revision = revision;
    pulse.content = content;
    pulse.host = host;
    return pulse;
}

PairPulse stopPulse(uint64_t sequence, int64_t frame) {
    PairPulse pulse = showPulse(frame, sequence);
    pulse.revision = PairLink::revision;
    pulse.stopping = true;
    return pulse;
}

PairPulse replyPulse(uint64_t sequence, const std::string& state, int64_t frame) {
    PairPulse pulse = showPulse(frame, sequence);
    pulse.revision = PairLink::revision;
    pulse.role = "standby";
    pulse.state = state;
    return pulse;
}

StandbyBench::StandbyBench()
    : link(std::make_unique<PairLink>(loopbackEndpoint(port), false, pairKeyText, pairPackage, pairEpoch, pairBegin,
                                      clock)) {
    forgetSent(port);
}

void StandbyBench::deliver(const std::vector<PairPulse>& pulses, bool answered) {
    std::vector<PairPulse> sent = pulses;
    for (PairPulse& pulse : sent) {
        if (answered && !pulse.role && !pulse.challenge) {
            pulse.challenge = link->transport().challenge();
        }
    }
    for (const PairPulse& pulse : sent) {
        primary.sendPulse(pulse, loopbackAddress(port));
    }
    ASSERT_TRUE(awaitDelivered(*link)) << "the receiver did not read what was sent";
    receive();
}

void StandbyBench::receive() {
    link->receive(ownPosition, pairRate, positionAtHost());
}

std::function<int64_t(uint64_t)> StandbyBench::positionAtHost() {
    // Gives the same position for any host time. It reads ownPosition through the bench at each
    // call, so later changes show, and the bench must outlive the function.
    return [this](uint64_t) { return ownPosition; };
}

PrimaryBench::PrimaryBench()
    : link(std::make_unique<PairLink>(loopbackEndpoint(ntohs(standby.address().sin_port)), true, pairKeyText,
                                      pairPackage, pairEpoch, pairBegin, clock)) {
    forgetSent(ntohs(link->transport().boundPort()));
}

std::vector<PairPulse> PrimaryBench::sent() {
    std::vector<PairPulse> pulses;
    std::array<char, 2048> buffer;
    while (true) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count = ::recvfrom(standby.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
        if (count < 0) return pulses;
        primaryAddress = from;
        const auto pulse = verifyPairDatagram(reinterpret_cast<const uint8_t*>(buffer.data()), size_t(count),
                                              keyBytes(pairKeyText), {pairPackage, pairEpoch, pairBegin});
        if (!pulse) continue;
        EXPECT_EQ(pulse->primaryRun, link->transport().run()) << "every pulse carries the primary's run identity";
        EXPECT_EQ(pulse->reply, link->transport().replyAddress()) << "every pulse names where to answer";
        lastChallenge = pulse->challenge;
        PairPulse compared = *pulse;
        compared.primaryRun = pairRun;
        compared.reply.reset();
        compared.challenge.reset();
        pulses.push_back(compared);
    }
}

void PrimaryBench::answer(const std::vector<PairPulse>& replies) {
    ASSERT_TRUE(primaryAddress.has_value()) << "the primary has not sent anything yet";
    for (PairPulse reply : replies) {
        reply.primaryRun = link->transport().run();
        if (!reply.challenge) reply.challenge = scriptChallenge;
        if (!reply.answers) reply.answers = link->transport().sequence();
        standby.sendPulse(reply, *primaryAddress);
    }
    ASSERT_TRUE(awaitDelivered(*link));
    link->pollStandby();
}

PlaybackReport playingReport(int64_t position, uint64_t hostNow) {
    PlaybackReport report;
    report.packageID = pairPackage;
    report.showStartFrame = pairBegin;
    report.position = position;
    report.totalFrames = pairBegin + 100 * pairRate;
    report.hostPosition = position;
    EndpointReport output;
    output.name = "A";
    output.callbacks = 100;
    // Counted from the start of the show, unlike the report's position: pairBegin + 1000 gives
    // 1000 here.
    output.nextFrame = position - pairBegin;
    // One second before the last callback. The time is unsigned, so hostNow must be at least
    // 1000000000 or this wraps.
    output.firstHostTime = hostNow - 1'000'000'000;
    output.lastHostTime = hostNow;
    report.endpoints.push_back(output);
    return report;
}

int64_t FakePlayback::activateStandby(bool fromFirstBeat) {
    // Recorded before the refusal is thrown, so a refused activation is counted as well.
    activations.push_back(fromFirstBeat);
    if (refusal) throw ShowError(*refusal);
    return activateFrame;
}

} // namespace lumetra::testing
