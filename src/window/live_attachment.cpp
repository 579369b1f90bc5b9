#include "window/live_attachment.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumetra {

namespace {

// The pid in a socket's name "live-<pid>.sock"; none for any other name.
std::optional<int64_t> pidOfName(const std::string& name) {
    constexpr std::string_view prefix = "live-";
    constexpr std::string_view suffix = ".sock";
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(digits);
}

std::string text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
}

} // namespace

std::vector<LiveAttachment::Offer> LiveAttachment::offers() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return {};
    }
    const std::filesystem::path folder = std::filesystem::path(runtime) / "lumetra";
    struct stat about {};
    // Only a folder of this user's that nobody else may enter: a socket
    // anyone could have put there is never spoken to.
    if (::lstat(folder.c_str(), &about) != 0 || !S_ISDIR(about.st_mode) || about.st_uid != ::getuid() ||
        (about.st_mode & 077) != 0) {
        return {};
    }
    struct Found {
        Offer offer;
        struct timespec changed;
    };
    std::vector<Found> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::optional<int64_t> pid = pidOfName(entry.path().filename().string());
        struct stat socket {};
        if (!pid || ::lstat(entry.path().c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode) ||
            socket.st_uid != ::getuid()) {
            continue;
        }
        if (::kill(pid_t(*pid), 0) != 0) {
            continue;  // a socket left behind by a player that has gone
        }
        found.push_back({{entry.path(), *pid}, socket.st_mtim});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.changed.tv_sec != b.changed.tv_sec ? a.changed.tv_sec > b.changed.tv_sec
                                                    : a.changed.tv_nsec > b.changed.tv_nsec;
    });
    std::vector<Offer> offers;
    for (Found& one : found) {
        offers.push_back(std::move(one.offer));
    }
    return offers;
}

LiveAttachment::LiveAttachment(const std::filesystem::path& socket) : path_(socket) {
    const auto refuse = [&](const std::string& reason) {
        close();
        throw ShowError(uiText("無法連上執行中的播放器（" + path_.string() + "）：" + reason,
                               "Could not connect to the running player (" + path_.string() + "): " + reason));
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.string().size() >= sizeof address.sun_path) {
        refuse(uiText("路徑太長。", "the path is too long."));
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.string().size());
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        refuse(std::strerror(errno));
    }
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        refuse(std::strerror(errno));
    }
    // Whoever listens must be this user's own player.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        refuse(uiText("對方不是本使用者的播放器。", "it is not this user's player."));
    }
    const int flags = ::fcntl(socket_, F_GETFL);
    if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) {
        refuse(std::strerror(errno));
    }
}

LiveAttachment::~LiveAttachment() { close(); }

void LiveAttachment::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

std::vector<StageEvent> LiveAttachment::readEvents() {
    std::vector<StageEvent> events;
    if (socket_ >= 0) {
        char buffer[readLimit];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got > 0) {
            pending_.append(buffer, size_t(got));
        }
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            takeLine(line, events);
        }
        if (pending_.size() > lineLimit) {
            pending_.clear();
        }
        const bool closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        if (closed) {
            close();
            if (!ended_) {
                ended_ = true;
                endReason_ = show_ ? "gone" : "refused";
                if (show_) {
                    const bool alive = show_->pid > 0 && ::kill(pid_t(show_->pid), 0) == 0;
                    failureLine_ = alive ? uiText("與播放器的連線中斷；播放器（pid " + std::to_string(show_->pid) +
                                                      "）仍在執行，重新開啟視窗即可再連上。",
                                                  "The connection to the player closed; the player (pid " +
                                                      std::to_string(show_->pid) +
                                                      ") still runs: open the window again to attach.")
                                         : uiText("與播放器的連線中斷，播放器已經不在了。",
                                                  "The connection to the player closed and the player is gone.");
                    events.push_back(StageEvent::failure(failureLine_));
                }
            }
        }
    }
    endedAtLastRead_ = !running();
    return events;
}

void LiveAttachment::takeLine(std::string_view line, std::vector<StageEvent>& events) {
    nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) {
        return;
    }
    if (const auto attached = json.find("attached"); attached != json.end() && attached->is_object()) {
        Show show;
        show.package = text(*attached, "package");
        show.packageID = text(*attached, "packageID");
        show.outputA = text(*attached, "outputA");
        show.outputB = optionalText(*attached, "outputB");
        show.mode = text(*attached, "mode");
        show.role = optionalText(*attached, "role");
        show.pairAddress = optionalText(*attached, "pairAddress");
        if (const auto from = attached->find("fromFrame"); from != attached->end() && from->is_number_integer()) {
            show.fromFrame = from->get<int64_t>();
        }
        if (const auto start = attached->find("startUTC"); start != attached->end() && start->is_number()) {
            show.startUTC = start->get<double>();
        }
        if (const auto failover = attached->find("failover"); failover != attached->end() && failover->is_boolean()) {
            show.failover = failover->get<bool>();
        }
        if (const auto gain = attached->find("gainDB"); gain != attached->end() && gain->is_number()) {
            show.gainDB = gain->get<double>();
        }
        if (const auto pid = attached->find("pid"); pid != attached->end() && pid->is_number_integer()) {
            show.pid = pid->get<int64_t>();
        }
        show_ = std::move(show);
        return;
    }
    if (const auto notice = json.find("notice"); notice != json.end() && notice->is_string()) {
        lastStatus_ = notice->get<std::string>();
        return;
    }
    if (const auto ended = json.find("ended"); ended != json.end() && ended->is_object()) {
        ended_ = true;
        endReason_ = text(*ended, "reason");
        const std::string message = text(*ended, "message");
        if (endReason_ == "failure" && !message.empty()) {
            failureLine_ = message;
            events.push_back(StageEvent::failure(message));
        }
        return;
    }
    if (std::optional<StageEvent> event = StageEvent::fromLine(line)) {
        events.push_back(std::move(*event));
    }
}

void LiveAttachment::send(std::string_view command) {
    if (socket_ < 0) {
        throw ShowError(uiText("與播放器的連線已中斷。", "The connection to the player is closed."));
    }
    size_t sent = 0;
    while (sent < command.size()) {
        const ssize_t wrote = ::send(socket_, command.data() + sent, command.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            const std::string reason = std::strerror(errno);
            throw ShowError(uiText("無法傳送指令給播放器：" + reason + "。",
                                   "Could not send the command to the player: " + reason + "."));
        }
        sent += size_t(wrote);
    }
}

void LiveAttachment::stop() {
    try {
        send("stop\n");
    } catch (const ShowError&) {
        close();  // nothing to tell any more: the connection is gone
        ended_ = true;
    }
}

std::string LiveAttachment::howItEnded() {
    if (endReason_ == "end") {
        return uiText("演出播完", "the show played to its end");
    }
    if (endReason_ == "stop") {
        return uiText("依指令停止", "stopped as told");
    }
    if (endReason_ == "signal") {
        return uiText("收到停止訊號", "stopped by a signal");
    }
    if (endReason_ == "failure") {
        return uiText("播放失敗", "it failed");
    }
    if (endReason_ == "refused") {
        return uiText("播放器拒絕連線", "the player refused the connection");
    }
    if (endReason_ == "gone") {
        return uiText("連線中斷", "the connection was lost");
    }
    return uiText("仍在執行", "still running");
}

} // namespace lumetra
