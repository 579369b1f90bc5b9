#include "entry/osc/osc_control.h"

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"

#include <lo/lo_lowlevel.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace lumetra {
namespace {

constexpr double statusSeconds = 0.1;  // the most often a subscriber hears the status
constexpr size_t datagramLimit = 1500;
constexpr size_t subscriberLimit = 16;

double uptimeSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string addressMessage(const std::string& address) {
    return uiText("--osc需要IPv4位址:埠，例如127.0.0.1:9000（收到「" + address + "」）。",
                  "--osc needs an IPv4 address:port such as 127.0.0.1:9000 (got \u201c" + address + "\u201d).");
}
std::string allowMessage(const std::string& host) {
    return uiText("--osc-allow只接受以逗號分隔的IPv4位址（收到「" + host + "」）。",
                  "--osc-allow takes IPv4 addresses separated by commas (got \u201c" + host + "\u201d).");
}
std::string bindMessage(const std::string& address, int error) {
    return uiText("無法在" + address + "接收OSC：" + std::strerror(error) + "。",
                  "Cannot receive OSC on " + address + ": " + std::strerror(error) + ".");
}
std::string confirmMessage() {
    return uiText("/lumetra/stop需要參數\"confirm\"才會停止演出。",
                  "/lumetra/stop stops the show only with the argument \"confirm\".");
}

std::string unknownMessage(const std::string& text) {
    return uiText("不明的OSC訊息：「" + text + "」。", "Unknown OSC message: \u201c" + text + "\u201d.");
}

std::optional<sockaddr_in> socketAddressOf(const std::string& address) {
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    sockaddr_in result{};
    result.sin_family = AF_INET;
    const std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    if (inet_pton(AF_INET, host.c_str(), &result.sin_addr) != 1 || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) || std::stoi(port) > 65535) {
        return std::nullopt;
    }
    result.sin_port = htons(uint16_t(std::stoi(port)));
    return result;
}

// The command an OSC message names; `unknown` (with the reason in `text`)
// otherwise.
ShowCommand commandOf(const std::string& path, const std::string& types, lo_arg** argv) {
    using Kind = ShowCommand::Kind;
    ShowCommand command;
    command.text = path + (types.empty() ? "" : " ," + types);
    const auto none = [&](Kind kind) {
        if (types.empty()) {
            command.kind = kind;
        }
    };
    if (path == "/lumetra/go") {
        none(Kind::go);
    } else if (path == "/lumetra/next") {
        none(Kind::next);
    } else if (path == "/lumetra/previous") {
        none(Kind::previous);
    } else if (path == "/lumetra/switch") {
        none(Kind::switchOutput);
    } else if (path == "/lumetra/stop") {
        if (types == "s" && std::strcmp(&argv[0]->s, "confirm") == 0) {
            command.kind = Kind::stop;
        }
    } else if (path == "/lumetra/goto") {
        if (types == "i") {
            command.kind = Kind::gotoSong;
            command.songNumber = argv[0]->i;
        } else if (types == "s") {
            command.kind = Kind::gotoEntry;
            command.entryID = &argv[0]->s;
        }
    } else if (path == "/lumetra/hold" && types == "i" && (argv[0]->i == 0 || argv[0]->i == 1)) {
        command.kind = argv[0]->i == 1 ? Kind::hold : Kind::holdOff;
    }
    return command;
}

// The sender a command's source names ("OSC 1.2.3.4:5").
std::optional<sockaddr_in> senderOf(const ShowCommand& command) {
    constexpr std::string_view prefix = "OSC ";
    if (!command.source.starts_with(prefix)) {
        return std::nullopt;
    }
    return socketAddressOf(command.source.substr(prefix.size()));
}

} // namespace

bool OscControl::validAddress(const std::string& address) { return socketAddressOf(address).has_value(); }

OscControl::OscControl(const std::string& address, std::vector<std::string> allowed) {
    const std::optional<sockaddr_in> bound = socketAddressOf(address);
    require(bound.has_value(), [&] { return addressMessage(address); });
    for (const std::string& host : allowed) {
        in_addr parsed{};
        require(inet_pton(AF_INET, host.c_str(), &parsed) == 1, [&] { return allowMessage(host); });
    }
    allowed_ = allowed.empty() ? std::vector<std::string>{"127.0.0.1"} : std::move(allowed);
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    require(socket_ >= 0, [&] { return bindMessage(address, errno); });
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&*bound), sizeof *bound) != 0) {
        const int error = errno;
        ::close(socket_);
        throw ShowError(bindMessage(address, error));
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    // The receive wakes every 100 ms to see whether it should end.
    timeval wake{0, 100000};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    receiver_ = std::thread([this] { receive(); });
}

OscControl::~OscControl() {
    running_.store(false, std::memory_order_release);
    receiver_.join();
    ::close(socket_);
}

void OscControl::receive() {
    char data[datagramLimit];
    while (running_.load(std::memory_order_acquire)) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t size = ::recvfrom(socket_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (size <= 0) {
            continue;
        }
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
        handle(data, size_t(size), host, ntohs(from.sin_port));
    }
}

void OscControl::handle(const char* data, size_t size, const std::string& host, uint16_t port) {
    if (std::find(allowed_.begin(), allowed_.end(), host) == allowed_.end()) {
        std::lock_guard lock(mutex_);
        ++figures_.refusedSenders;  // never read further, never answered
        return;
    }
    const char* path = data;
    if (size == 0 || data[0] != '/' || std::memchr(data, '\0', size) == nullptr) {
        std::lock_guard lock(mutex_);
        ++figures_.refusedMessages;
        return;
    }
    int result = 0;
    lo_message message = lo_message_deserialise(const_cast<char*>(data), size, &result);
    if (message == nullptr) {
        std::lock_guard lock(mutex_);
        ++figures_.refusedMessages;
        return;
    }
    const char* types = lo_message_get_types(message);
    ShowCommand command = commandOf(path, types == nullptr ? "" : types, lo_message_get_argv(message));
    const int32_t subscribePort =
        types != nullptr && std::strcmp(types, "i") == 0 ? lo_message_get_argv(message)[0]->i : 0;
    lo_message_free(message);
    command.source = "OSC " + host + ":" + std::to_string(port);
    if (std::string(path) == "/lumetra/subscribe") {
        // An int argument names the port the status goes to on the
        // sender's host (a sender that cannot listen where it sends from).
        if (command.text == "/lumetra/subscribe ,i" && subscribePort >= 1 && subscribePort <= 65535) {
            port = uint16_t(subscribePort);
        }
        {
            std::lock_guard lock(mutex_);
            const std::pair<std::string, uint16_t> subscriber{host, port};
            if (std::find(subscribers_.begin(), subscribers_.end(), subscriber) == subscribers_.end() &&
                subscribers_.size() < subscriberLimit) {
                subscribers_.push_back(subscriber);
            }
            nextStatus_ = 0;
        }
        send(host, port, "/lumetra/reply/subscribe", {"ok"});
        return;
    }
    if (command.kind == ShowCommand::Kind::unknown) {
        {
            std::lock_guard lock(mutex_);
            ++figures_.refusedMessages;
        }
        reply(command, std::string(path) == "/lumetra/stop" ? confirmMessage() : unknownMessage(command.text));
        return;
    }
    std::lock_guard lock(mutex_);
    ++figures_.commands;
    queued_.push_back(std::move(command));
}

std::vector<ShowCommand> OscControl::takeCommands() {
    std::lock_guard lock(mutex_);
    std::vector<ShowCommand> taken;
    taken.swap(queued_);
    return taken;
}

void OscControl::reply(const ShowCommand& command, const std::optional<std::string>& error) {
    const std::optional<sockaddr_in> sender = senderOf(command);
    if (!sender) {
        return;
    }
    const std::string path = command.text.substr(0, command.text.find(' '));
    const std::string name = path.starts_with("/lumetra/") ? path.substr(9) : "unknown";
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sender->sin_addr, host, sizeof host);
    if (error) {
        send(host, ntohs(sender->sin_port), "/lumetra/reply/" + name, {"error", *error});
    } else {
        send(host, ntohs(sender->sin_port), "/lumetra/reply/" + name, {"ok"});
    }
}

void OscControl::publish(const OscStatus& status) {
    std::vector<std::pair<std::string, uint16_t>> subscribers;
    {
        std::lock_guard lock(mutex_);
        const double now = uptimeSeconds();
        if (subscribers_.empty() || now < nextStatus_) {
            return;
        }
        nextStatus_ = now + statusSeconds;
        subscribers = subscribers_;
    }
    lo_message message = lo_message_new();
    lo_message_add_int32(message, status.songNumber);
    lo_message_add_string(message, status.entryID.c_str());
    lo_message_add_string(message, status.title.c_str());
    lo_message_add_double(message, status.secondsIntoSong);
    lo_message_add_double(message, status.secondsLeft);
    lo_message_add_string(message, status.timecode.value_or("").c_str());
    lo_message_add_int32(message, status.held ? 1 : 0);
    lo_message_add_int32(message, status.audibleOutput);
    std::string alarms;
    for (const std::string& alarm : status.alarms) {
        alarms += (alarms.empty() ? "" : "\n") + alarm;
    }
    lo_message_add_string(message, alarms.c_str());
    size_t size = 0;
    void* bytes = lo_message_serialise(message, "/lumetra/status", nullptr, &size);
    lo_message_free(message);
    if (bytes == nullptr) {
        return;
    }
    for (const auto& [host, port] : subscribers) {
        sendBytes(host, port, bytes, size);
    }
    std::free(bytes);
}

void OscControl::send(const std::string& host, uint16_t port, const std::string& path,
                      const std::vector<std::string>& words) {
    lo_message message = lo_message_new();
    for (const std::string& word : words) {
        lo_message_add_string(message, word.c_str());
    }
    size_t size = 0;
    void* bytes = lo_message_serialise(message, path.c_str(), nullptr, &size);
    lo_message_free(message);
    if (bytes == nullptr) {
        return;
    }
    sendBytes(host, port, bytes, size);
    std::free(bytes);
}

void OscControl::sendBytes(const std::string& host, uint16_t port, const void* bytes, size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    (void)::sendto(socket_, bytes, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

OscControl::Figures OscControl::figures() const {
    std::lock_guard lock(mutex_);
    return figures_;
}

} // namespace lumetra
