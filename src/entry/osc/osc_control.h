#pragma once

#include "entry/show_command.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumetra {

// What /lumetra/status tells a subscriber.
struct OscStatus {
    int32_t songNumber = 0;  // from 1; 0 before the first song
    std::string entryID;
    std::string title;
    double secondsIntoSong = 0;
    double secondsLeft = 0;  // of the song
    std::optional<std::string> timecode;
    bool held = false;
    int32_t audibleOutput = 0;  // 0 = A, 1 = B
    std::vector<std::string> alarms;
};

// Remote control over OSC (UDP): a socket bound to the one address given,
// read on a thread of its own. OSC carries no authentication, so a message
// counts only when its sender's IPv4 address is on the allow list; anything
// else is counted and dropped, and never moves the show. Commands wait in a
// queue for the driver's loop, which takes them on its own thread.
//
//   /lumetra/go  /lumetra/next  /lumetra/previous  /lumetra/switch
//   /lumetra/stop "confirm"      (without the word it is refused)
//   /lumetra/goto <int song number from 1 | string entry id>
//   /lumetra/hold <int 1 | 0>
//   /lumetra/subscribe [<int port>]  (then /lumetra/status at most every
//                                100 ms, to the sender or to that port on
//                                the sender's host)
//
// Each message gets /lumetra/reply/<name> "ok" or "error" <message>.
class OscControl {
public:
    struct Figures {
        uint64_t commands = 0;         // messages that became commands
        uint64_t refusedSenders = 0;   // messages from hosts off the allow list
        uint64_t refusedMessages = 0;  // allowed senders' messages that are no command
    };

    // Binds `address` ("a.b.c.d:port"); `allowed` are IPv4 addresses, empty:
    // the local machine (127.0.0.1) alone. Throws ShowError.
    OscControl(const std::string& address, std::vector<std::string> allowed);
    ~OscControl();
    OscControl(const OscControl&) = delete;
    OscControl& operator=(const OscControl&) = delete;

    // The commands that came since the last call, in order; each carries its
    // sender in `source` ("OSC 127.0.0.1:5000").
    [[nodiscard]] std::vector<ShowCommand> takeCommands();
    // Answers the command's sender.
    void reply(const ShowCommand& command, const std::optional<std::string>& error);
    // Sends the status to every subscriber, at most every 100 ms.
    void publish(const OscStatus& status);
    [[nodiscard]] Figures figures() const;
    // The port bound (useful with port 0).
    [[nodiscard]] int port() const { return port_; }

    // Whether a --osc value names an IPv4 address and a port.
    [[nodiscard]] static bool validAddress(const std::string& address);

private:
    void receive();
    void handle(const char* data, size_t size, const std::string& host, uint16_t port);  // receiver thread
    void send(const std::string& host, uint16_t port, const std::string& path, const std::vector<std::string>& words);
    // One encoded message to `host`:`port`, without waiting; a lost one is
    // not retried (OSC over UDP promises nothing more).
    void sendBytes(const std::string& host, uint16_t port, const void* bytes, size_t size);

    int socket_ = -1;
    int port_ = 0;
    std::vector<std::string> allowed_;
    std::atomic<bool> running_{true};
    std::thread receiver_;

    mutable std::mutex mutex_;  // guards everything below: the receiver and the loop meet here
    std::vector<ShowCommand> queued_;
    std::vector<std::pair<std::string, uint16_t>> subscribers_;
    Figures figures_;

    double nextStatus_ = 0;  // loop thread only: uptime of the next status
};

} // namespace lumetra
