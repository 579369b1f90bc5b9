#include "entry/live_control.h"

#include "base/show_error.h"
#include "base/ui_text.h"
#include "entry/live_control_socket.h"
#include "entry/operator_notices.h"
#include "entry/run_options.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace lumetra {

namespace {

// How long the end of a run waits for a reader to take the rest of a line
// it has already started to read, and for the socket's controller to take
// the ending.
constexpr std::chrono::milliseconds unfinishedLineWait{500};
// Connections taken in one pass at most, so that a client connecting in a
// loop cannot hold the loop.
constexpr int acceptsPerPass = 8;

// What a standard input that cannot carry a command is, for the refusal.
std::optional<std::pair<std::string, std::string>> uselessInput(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return std::pair{std::string("已關閉"), std::string("closed")};
    }
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || ::isatty(descriptor) == 1) {
        return std::nullopt;
    }
    if (S_ISREG(status.st_mode)) {
        return std::pair{std::string("一個檔案"), std::string("a file")};
    }
    if (S_ISCHR(status.st_mode)) {
        return std::pair{std::string("/dev/null之類的裝置"), std::string("a device such as /dev/null")};
    }
    return std::pair{std::string("無法傳送指令的類型"), std::string("of a kind that carries no commands")};
}

} // namespace

std::string StagePipe::windowLeftNotice() {
    return uiText("操作視窗已離開；演出繼續。", "The operator window went away; the show plays on.");
}

std::string StagePipe::windowAttachedNotice() {
    return uiText("操作視窗已接回並控制這場演出。", "An operator window took control of the show.");
}

std::string StagePipe::leftBeforePlayingMessage() {
    return uiText("操作視窗在演出開始前離開（標準輸入已結束）；沒有播放。",
                  "The operator window went away before the show began (its standard input ended); nothing was "
                  "played.");
}

std::string StagePipe::anotherControllerMessage() {
    return uiText("另一個操作視窗正在控制這場演出。", "Another operator window controls this show.");
}

std::string StagePipe::refusedUserNotice(int64_t uid) {
    const std::string user = std::to_string(uid);
    return uiText("已拒絕使用者" + user + "的現場控制連線：只有播放者本身的使用者可以控制演出。",
                  "Refused a live-control connection from user " + user +
                      ": only the player's own user may control the show.");
}

StagePipe::StagePipe(int input, int output) : input_(input), output_(output), writer_(writerLabel) {
    ::fcntl(input_, F_SETFL, O_NONBLOCK);
}

std::unique_ptr<StagePipe> StagePipe::forStandardStreams() {
    if (const auto what = uselessInput(STDIN_FILENO)) {
        throw ShowError(uiText(
            "--live-control需要能送來指令的標準輸入（管線、socket或終端機），但標準輸入是" + what->first +
                "：操作視窗的stop與switch無法送達播放器。請由操作視窗啟動，或不要加--live-control。",
            "--live-control needs a standard input that can carry commands (a pipe, a socket or a terminal), but "
            "standard input is " + what->second +
                ": no stop or switch from an operator window could reach the player. Start it from the operator "
                "window, or leave out --live-control."));
    }
    return std::make_unique<StagePipe>();
}

StagePipe::~StagePipe() {
    socket_.reset();
    writer_.sync([this] {
        if (socketOutput_) {
            ::close(socketOutput_->descriptor());
            socketOutput_.reset();
        }
    });
}

void StagePipe::writeLine(const std::string& line, bool isReport, bool socketOnly) {
    // A report may give way to a slow reader; the next one says more.
    // Every other event is kept and goes out before the next report.
    const auto delivery = isReport ? EventLineOutput::Delivery::droppable : EventLineOutput::Delivery::kept;
    if (!socketOnly) {
        output_.write(line, delivery);
    }
    if (socketOutput_) {
        socketOutput_->write(line, delivery);
    }
}

void StagePipe::publish(StageEvent event) {
    const bool isReport = event.report.has_value();
    if (isReport && !reportSlot_.try_acquire()) {
        return;
    }
    writer_.async([this, event = std::move(event), isReport] {
        std::string line;
        try {
            line = event.line();
        } catch (const std::exception&) {
            line.clear();  // a text that does not encode: nothing is written
        }
        if (!line.empty()) {
            writeLine(line, isReport, /*socketOnly=*/false);
        }
        if (isReport) {
            reportSlot_.release();
        }
    });
}

bool StagePipe::readCommands(int descriptor, LiveCommandText& text,
                             const std::function<void(const ShowCommand&)>& obeyCommand, bool& ended) {
    char bytes[readSize];
    const ssize_t count = ::read(descriptor, bytes, sizeof bytes);
    if (count == 0) {
        ended = true;
        return false;
    }
    if (count < 0) {
        // A connection reset ends a socket's controller; standard input only
        // ends at its end.
        ended = descriptor != input_ && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        return false;
    }
    const std::string source = descriptor == input_ ? "standard input" : "socket";
    return text.obey(std::string_view(bytes, size_t(count)), source, obeyCommand);
}

StagePipe::Command StagePipe::applyCommands(const std::function<void()>& switchOutput, int64_t showFrame) {
    return applyCommands(
        [&](const ShowCommand& command) {
            if (command.kind != ShowCommand::Kind::switchOutput) {
                throw ShowError(unknownCommandMessage(command.text));
            }
            switchOutput();
        },
        showFrame);
}

StagePipe::Command StagePipe::applyCommands(const std::function<void(const ShowCommand&)>& obeyCommand,
                                            int64_t showFrame) {
    const auto switchOrSayWhyNot = [&](const ShowCommand& command) {
        try {
            obeyCommand(command);
        } catch (const std::exception& error) {
            publish(StageEvent::failure(error.what()));
        }
    };
    if (inputOpen_) {
        bool ended = false;
        if (readCommands(input_, inputText_, switchOrSayWhyNot, ended)) {
            stopCommanded_ = true;
            return Command::stop;
        }
        if (ended) {
            inputOpen_ = false;
            if (!playing()) {
                return Command::inputClosed;
            }
            // A window that crashed or was killed must not silence the show.
            record_.inputEndedAtFrame = showFrame;
            notices_->say(windowLeftNotice());
        }
    }
    if (socket_) {
        acceptWindows();
    }
    if (controller_ >= 0) {
        bool ended = false;
        if (readCommands(controller_, controllerText_, switchOrSayWhyNot, ended)) {
            stopCommanded_ = true;
            return Command::stop;
        }
        if (ended) {
            controllerLeft(showFrame);
        }
    }
    return Command::none;
}

void StagePipe::acceptWindows() {
    for (int taken = 0; taken < acceptsPerPass; ++taken) {
        const std::optional<LiveControlSocket::Arrival> arrival = socket_->accept();
        if (!arrival) {
            return;
        }
        if (arrival->descriptor < 0) {
            ++record_.refusedOtherUsers;
            notices_->say(refusedUserNotice(int64_t(arrival->uid)));
            continue;
        }
        if (inputOpen_ || controller_ >= 0) {
            // One controller at a time: the one that has the show keeps it.
            ++record_.refusedWhileControlled;
            const std::string line = StageEvent::failure(anotherControllerMessage()).line();
            (void)::send(arrival->descriptor, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(arrival->descriptor);
            continue;
        }
        controller_ = arrival->descriptor;
        controllerText_ = LiveCommandText();
        ++record_.attachedWindows;
        // The attachment goes first, before any event queued after this.
        writer_.async([this, descriptor = controller_] {
            socketOutput_ = std::make_unique<EventLineOutput>(descriptor, EventLineOutput::Transport::socket);
            socketOutput_->write(attachedLine_, EventLineOutput::Delivery::kept);
        });
        notices_->say(windowAttachedNotice());
    }
}

void StagePipe::controllerLeft(int64_t showFrame) {
    record_.windowsLeftAtFrames.push_back(showFrame);
    controller_ = -1;
    writer_.async([this] {
        if (socketOutput_) {
            ::close(socketOutput_->descriptor());
            socketOutput_.reset();
        }
    });
    notices_->say(windowLeftNotice());
}

void StagePipe::beginPlaying(const StageAttachment& attachment, OperatorNotices& notices) {
    notices_ = &notices;
    attachedLine_ = StageEvent::attaching(attachment).toJSON().dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace) +
                    "\n";
    try {
        socket_ = std::make_unique<LiveControlSocket>(std::getenv("XDG_RUNTIME_DIR"));
    } catch (const ShowError& error) {
        notices.say(error.what());
        return;
    }
    record_.socketOffered = true;
    notices.forwardTo([this](const std::string& text) {
        std::string line = StageEvent::noticing(text).toJSON().dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace) +
                           "\n";
        writer_.async([this, line = std::move(line)] { writeLine(line, /*isReport=*/false, /*socketOnly=*/true); });
    });
}

void StagePipe::waitForCommand(double seconds) const {
    pollfd waiting[3];
    nfds_t count = 0;
    if (inputOpen_) {
        waiting[count++] = {input_, POLLIN, 0};
    }
    if (socket_) {
        waiting[count++] = {socket_->descriptor(), POLLIN, 0};
    }
    if (controller_ >= 0) {
        waiting[count++] = {controller_, POLLIN, 0};
    }
    // A signal (the operator's stop) ends the wait early, as it should.
    // With nothing to wait on this is a plain sleep.
    (void)::poll(waiting, count, int(std::max(0.0, seconds) * 1000.0));
}

void StagePipe::finishEvents() {
    writer_.sync([this] { output_.finish(unfinishedLineWait); });
}

void StagePipe::end(const StageEnding& ending) {
    if (ended_) {
        return;
    }
    ended_ = true;
    socket_.reset();  // nobody attaches any more, and the file goes now
    if (notices_) {
        notices_->forwardTo({});
    }
    if (controller_ < 0) {
        return;
    }
    controller_ = -1;
    const std::string line =
        StageEvent::ending(ending).toJSON().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    writer_.sync([this, &line] {
        if (socketOutput_) {
            socketOutput_->write(line, EventLineOutput::Delivery::kept);
            socketOutput_->finish(unfinishedLineWait);
            ::close(socketOutput_->descriptor());
            socketOutput_.reset();
        }
    });
}

StageAttachment stageAttachment(const RunOptions& options) {
    StageAttachment attachment;
    attachment.package = options.package.string();
    attachment.packageID = options.timeline.packageID;
    attachment.outputA = options.devices.empty() ? std::string() : options.devices[0].name;
    if (options.devices.size() > 1) {
        attachment.outputB = options.devices[1].name;
    }
    attachment.mode = options.mode;
    attachment.fromFrame = options.from;
    if (options.paired()) {
        attachment.role = options.pairSending() ? "primary" : "standby";
        attachment.pairAddress = options.pairEndpoint();
        attachment.startUTC = options.startUTC;
    }
    attachment.failover = options.failover;
    attachment.gainDB = options.gainDB;
    attachment.pid = int64_t(::getpid());
    return attachment;
}

} // namespace lumetra
