#include "window/stage_process.h"

#include "base/pair_key_variable.h"
#include "base/require.h"
#include "base/show_error.h"
#include "base/show_language.h"
#include "base/ui_text.h"
#include "base/utf8_text.h"
#include "pair/pair_clock.h"
#include "window/spaces_and_tabs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <spawn.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumetra {

// The launched player, shared by the window's thread and the background
// threads that terminate or wait for it. The child is reaped only here, always
// recorded under `mutex`, so its pid is never signalled once it may have been
// reused by another process.
struct StageProcess::Child {
    std::mutex mutex;
    pid_t pid = -1;
    bool ended = false;             // reaped: the pid is no longer ours
    std::optional<int> waitStatus;  // how it ended; none when reaped elsewhere
    bool awaited = false;           // a background thread is waiting for it to end
    bool killed = false;            // it outlived SIGTERM and got SIGKILL

    // Notes the end of the child without waiting. Holds: `mutex` is locked.
    void collect() {
        if (ended || awaited) {
            return;  // while awaited, only the waiting thread may reap
        }
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &status, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == pid) {
            ended = true;
            waitStatus = status;
        } else if (result < 0) {
            ended = true;  // ECHILD: someone else reaped it (SIGCHLD ignored)
        }
    }

    // Blocks until the child ends and records how. Only for a background
    // thread that has set `awaited` under the lock.
    void awaitEnd() {
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        record(result, status);
    }

    // Waits at most `limit` for the child to end; true when it has, and then
    // records how. Only for a background thread that has set `awaited`.
    bool awaitEnd(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t result = ::waitpid(pid, &status, WNOHANG);
            if (result == pid || (result < 0 && errno != EINTR)) {
                record(result, status);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void record(pid_t result, int status) {
        const std::lock_guard lock(mutex);
        ended = true;
        if (result == pid) {
            waitStatus = status;
        }
        awaited = false;
    }

    // Run on a background thread by stop(): signals the child one second
    // later unless it has ended by then, kills it when SIGTERM has not ended
    // it within killSeconds (a player stuck in a disk read does not see
    // SIGTERM), and waits for it so that it does not stay a zombie.
    static void terminateLater(const std::shared_ptr<Child>& child) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        {
            const std::lock_guard lock(child->mutex);
            child->collect();
            if (child->ended || child->awaited) {
                return;
            }
            ::kill(child->pid, SIGTERM);
            child->awaited = true;
        }
        if (child->awaitEnd(std::chrono::milliseconds(int64_t(StageProcess::killSeconds * 1000)))) {
            return;
        }
        {
            // Not reaped yet (only this thread may while `awaited`): the pid
            // is still the child's.
            const std::lock_guard lock(child->mutex);
            ::kill(child->pid, SIGKILL);
            child->killed = true;
        }
        child->awaitEnd();
    }

    // Run on a background thread for a child let go without stop(): it ends
    // by itself once it sees the end of its input, and is reaped then.
    static void reapWhenEnded(const std::shared_ptr<Child>& child) {
        {
            const std::lock_guard lock(child->mutex);
            child->collect();
            if (child->ended || child->awaited) {
                return;
            }
            child->awaited = true;
        }
        child->awaitEnd();
    }

    // True once the child has ended with exit status 0.
    [[nodiscard]] bool endedCleanly() {
        const std::lock_guard lock(mutex);
        return ended && waitStatus && WIFEXITED(*waitStatus) && WEXITSTATUS(*waitStatus) == 0;
    }

    [[nodiscard]] bool endedByKill() {
        const std::lock_guard lock(mutex);
        return ended && killed;
    }
};

namespace {

constexpr std::string_view chineseFailurePrefix = "失敗：";
constexpr std::string_view englishFailurePrefix = "Failed: ";

// What one read of a pipe gave.
struct Chunk {
    std::string bytes;
    bool ended = false;  // end of file: the writer has gone
};

// One read of at most readLimit bytes; nothing when the descriptor is closed,
// nothing is waiting, or the read fails.
Chunk readChunk(int fd) {
    Chunk chunk;
    if (fd < 0) {
        return chunk;
    }
    char block[StageProcess::readLimit];
    ssize_t count = 0;
    do {
        count = ::read(fd, block, sizeof block);
    } while (count < 0 && errno == EINTR);
    chunk.ended = count == 0;
    if (count > 0) {
        chunk.bytes.assign(block, size_t(count));
    }
    return chunk;
}

// Writes all of `text`; 0 or the errno of the failing write. A closed pipe
// gives EPIPE instead of raising SIGPIPE, even in a process that has not
// ignored the signal: it is blocked on this thread for the write and a
// SIGPIPE the write raised is taken back.
int writeWithoutSignal(int fd, std::string_view text) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previousMask;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
    sigset_t waiting;
    sigpending(&waiting);
    const bool alreadyPending = sigismember(&waiting, SIGPIPE) == 1;

    int error = 0;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            error = errno;
            break;
        }
        text.remove_prefix(size_t(written));
    }

    if (error == EPIPE && !alreadyPending) {
        const timespec noWait{};
        while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return error;
}

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The three pipes of a launch, closed with the object unless taken. Every
// descriptor is close-on-exec and above 2: the child keeps only what dup2
// puts on 0, 1 and 2, and no other child inherits any end.
struct LaunchPipes {
    int commands[2] = {-1, -1};
    int events[2] = {-1, -1};
    int errors[2] = {-1, -1};

    LaunchPipes() {
        for (int* ends : {commands, events, errors}) {
            open(ends);
        }
    }
    ~LaunchPipes() {
        for (int* ends : {commands, events, errors}) {
            closeDescriptor(ends[0]);
            closeDescriptor(ends[1]);
        }
    }
    LaunchPipes(const LaunchPipes&) = delete;
    LaunchPipes& operator=(const LaunchPipes&) = delete;

    static int take(int& fd) { return std::exchange(fd, -1); }

private:
    static void open(int ends[2]) {
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            fail(errno);
        }
        for (int side = 0; side < 2; ++side) {
            // An end on 0, 1 or 2 (a process started with them closed) would
            // be overwritten by the dup2 of another pipe in the child.
            if (ends[side] <= STDERR_FILENO) {
                const int moved = ::fcntl(ends[side], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
                const int error = errno;
                ::close(ends[side]);
                ends[side] = moved;
                if (moved < 0) {
                    fail(error);
                }
            }
        }
    }
    [[noreturn]] static void fail(int error) {
        const std::string reason = std::strerror(error);
        throw ShowError(uiText("無法建立與播放器之間的管道：" + reason + "。",
                               "Could not create the pipes to the player: " + reason + "."));
    }
};

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const std::string reason = std::strerror(errno);
        throw ShowError(uiText("無法設定與播放器之間的管道：" + reason + "。",
                               "Could not set up the pipes to the player: " + reason + "."));
    }
}

std::string wholeNumber(double seconds) {
    const int length = std::snprintf(nullptr, 0, "%.0f", seconds);
    std::string text(size_t(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.0f", seconds);
    return text;
}

std::vector<std::string> launchArguments(const std::filesystem::path& player, const PlaybackTimeline& timeline,
                                         const std::vector<std::string>& names, RouteMode mode, int64_t from,
                                         const std::optional<PairSetup>& pair, double gainDB, bool failover) {
    std::vector<std::string> arguments{player.string(), "--run",          timeline.root.string(),
                                       "--a",           names[0],         "--mode",
                                       routeModeID(mode), "--from",       std::to_string(from),
                                       "--live-control", "--allow-default",
                                       "--gain",          wholeNumber(gainDB)};
    if (names.size() == 2) {
        arguments.insert(arguments.end(), {"--b", names[1]});
        if (failover) {
            arguments.push_back("--failover");
        }
    }
    if (pair && pair->role != PairRole::solo) {
        arguments.push_back(pair->role == PairRole::primary ? "--primary" : "--standby");
        arguments.insert(arguments.end(), {pair->address, "--start-utc", wholeNumber(pair->startUTC)});
    }
    // The child loads the folder again: it must find the package the window
    // verified and computed the start frame on, or refuse to play.
    if (!timeline.packageID.empty()) {
        arguments.insert(arguments.end(), {"--package-id", timeline.packageID});
    }
    return arguments;
}

// This process's environment with the window's language and, for a paired
// run, the pair key. An inherited key is always dropped, so a solo child
// never sees a stray one.
std::vector<std::string> launchEnvironment(const std::optional<PairSetup>& pair) {
    const std::string_view languageVariable = ShowLanguage::environmentVariable;
    const std::string_view keyVariable = pairKeyVariable;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        if (name != languageVariable && name != keyVariable) {
            environment.emplace_back(text);
        }
    }
    environment.push_back(std::string(languageVariable) + "=" + (ShowLanguage::english() ? "en" : "zh"));
    if (pair && pair->role != PairRole::solo) {
        environment.push_back(std::string(keyVariable) + "=" + pair->key);
    }
    return environment;
}

// Adds to `actions` the closing of every descriptor above 2 in the child,
// after the standard streams are in place.
void closeDescriptorsAboveStandardStreams(posix_spawn_file_actions_t& actions) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#else
    // Without a spawn action for it, every descriptor above 2 of this process
    // is made close-on-exec before the launch.
    (void)actions;
    (void)::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
}

std::vector<char*> pointerList(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

// How many bytes at the end of `bytes` start a UTF-8 sequence that is not
// complete yet (0 to 3).
size_t incompleteTail(std::string_view bytes) {
    for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
        const auto byte = uint8_t(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        size_t length = 0;
        if (byte >= 0xC2 && byte <= 0xDF) length = 2;
        if (byte >= 0xE0 && byte <= 0xEF) length = 3;
        if (byte >= 0xF0 && byte <= 0xF4) length = 4;
        return length > back ? back : 0;
    }
    return 0;
}

// The last `limit` characters (code points) of well-formed UTF-8 `text`.
std::string_view lastCharacters(std::string_view text, size_t limit) {
    size_t count = 0;
    for (size_t at = text.size(); at > 0;) {
        --at;
        if ((uint8_t(text[at]) & 0xC0) != 0x80 && ++count == limit) {
            return text.substr(at);
        }
    }
    return text;
}

// The first `limit` characters (code points) of well-formed UTF-8 `text`.
std::string_view firstCharacters(std::string_view text, size_t limit) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((uint8_t(text[at]) & 0xC0) != 0x80 && count++ == limit) {
            return text.substr(0, at);
        }
    }
    return text;
}

// The pieces of `text` between line feeds, empty ones left out.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            result.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return result;
}

} // namespace

StageProcess::StageProcess(const PlaybackTimeline& timeline, const std::vector<std::string>& names, RouteMode mode,
                           int64_t from, const std::optional<PairSetup>& pair,
                           const std::filesystem::path& executable, double gainDB, bool failover)
    : child_(std::make_shared<Child>()) {
    const std::filesystem::path player = executable.empty() ? ownExecutable() : executable;
    require(!player.empty() && !names.empty(),
            uiText("找不到播放執行檔或輸出。", "Could not find the player or the output."));

    std::vector<std::string> arguments =
        launchArguments(player, timeline, names, mode, from, pair, gainDB, failover);
    std::vector<std::string> environment = launchEnvironment(pair);

    LaunchPipes pipes;
    // Set before the launch, so nothing can fail once the child runs.
    setNonBlocking(pipes.commands[1]);
    setNonBlocking(pipes.events[0]);
    setNonBlocking(pipes.errors[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes.commands[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.events[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes.errors[1], STDERR_FILENO);
    // Whatever this process holds without close-on-exec (descriptors it
    // inherited, or that a library opened) stays out of the player.
    closeDescriptorsAboveStandardStreams(actions);
    pid_t pid = -1;
    const int launched = ::posix_spawn(&pid, arguments[0].c_str(), &actions, nullptr,
                                       pointerList(arguments).data(), pointerList(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    for (std::string& entry : environment) {
        if (entry.starts_with(std::string(pairKeyVariable) + "=")) {
            OPENSSL_cleanse(entry.data(), entry.size());
        }
    }
    if (launched != 0) {
        const std::string reason = std::strerror(launched);
        throw ShowError(uiText("無法啟動播放器「" + player.string() + "」：" + reason + "。",
                               "Could not start the player \"" + player.string() + "\": " + reason + "."));
    }

    child_->pid = pid;
    commands_ = LaunchPipes::take(pipes.commands[1]);
    events_ = LaunchPipes::take(pipes.events[0]);
    errors_ = LaunchPipes::take(pipes.errors[0]);
}

StageProcess::~StageProcess() {
    closeDescriptor(commands_);
    closeDescriptor(events_);
    closeDescriptor(errors_);
    if (!terminationScheduled_ && running()) {
        try {
            std::thread(&Child::reapWhenEnded, child_).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the ended child stays a zombie until exit.
        }
    }
}

std::vector<StageEvent> StageProcess::readEvents() {
    std::vector<StageEvent> result;
    // Decided before reading: once the child has ended, everything it wrote
    // is in the pipes, and the reads below take all of it (bounded, in case
    // a grandchild still holds a pipe and keeps writing).
    const bool ended = !running();
    endedAtLastRead_ = ended;

    for (int read = 0; read < 64; ++read) {
        const Chunk chunk = readChunk(events_);
        std::string_view incoming = chunk.bytes;
        if (skippingEventLine_) {
            const size_t end = incoming.find('\n');
            incoming.remove_prefix(end == std::string_view::npos ? incoming.size() : end + 1);
            skippingEventLine_ = end == std::string_view::npos;
        }
        pending_ += incoming;
        if (!ended || chunk.bytes.empty()) {
            break;
        }
    }
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        std::optional<StageEvent> event = StageEvent::fromLine(std::string_view(pending_).substr(start, end - start));
        start = end + 1;
        if (!event) {
            continue;  // not an event: the player's final summary, or noise
        }
        if (event->openingAudio == true) {
            startupDeadline_ = systemPairClock().uptime() + startupSeconds;
        }
        if (event->report) {
            startupDeadline_.reset();
        }
        result.push_back(std::move(*event));
    }
    pending_.erase(0, start);
    if (pending_.size() > eventLineLimit) {
        // No event is this long: drop it up to its line feed rather than
        // hold whatever the child keeps writing, and say so.
        pending_.clear();
        skippingEventLine_ = true;
        result.push_back(StageEvent::failure(uiText("播放器送出過長且未換行的輸出，已略過。",
                                                    "The player sent an over-long line without a line feed; "
                                                    "it was skipped.")));
    }

    if (startupDeadline_ && systemPairClock().uptime() > *startupDeadline_) {
        startupDeadline_.reset();
        stop();
        result.push_back(StageEvent::failure(uiText("音訊伺服器啟動逾時，請重新選擇輸出。",
                                                    "The audio server took too long to start. Choose the output again.")));
    }

    readErrors();
    if (ended) {
        for (int read = 0; read < 64 && readErrors(); ++read) {
        }
        addExitEvent(result);
    }
    return result;
}

bool StageProcess::readErrors() {
    const Chunk chunk = readChunk(errors_);
    std::string bytes = std::exchange(errorCarry_, {}) + chunk.bytes;
    if (!chunk.ended) {
        // A character split between two reads is kept whole for the next.
        const size_t keep = incompleteTail(bytes);
        errorCarry_ = bytes.substr(bytes.size() - keep);
        bytes.resize(bytes.size() - keep);
    }
    const std::string text = utf8WithReplacement(bytes);
    if (!text.empty()) {
        errorText_ = std::string(lastCharacters(errorText_, errorTextLimit)) + text;
        const std::vector<std::string_view> lines = pieces(errorText_);
        const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                       [](std::string_view line) { return !trimSpacesAndTabs(line).empty(); });
        if (last != lines.rend()) {
            lastStatus_ = std::string(firstCharacters(*last, statusLineLimit));
            if (lastStatus_->size() < last->size()) {
                *lastStatus_ += "…";  // the rest of an over-long notice is not shown
            }
        }
    }
    return !chunk.bytes.empty();
}

void StageProcess::addExitEvent(std::vector<StageEvent>& events) {
    if (std::exchange(exitReported_, true)) {
        return;
    }
    std::vector<std::string_view> lines;
    for (std::string_view piece : pieces(errorText_)) {
        if (const std::string_view line = trimSpacesAndTabs(piece); !line.empty()) {
            lines.push_back(line);
        }
    }
    const auto failure = std::find_if(lines.rbegin(), lines.rend(), [](std::string_view line) {
        return line.starts_with(chineseFailurePrefix) || line.starts_with(englishFailurePrefix);
    });
    if (child_->endedByKill()) {
        events.push_back(StageEvent::failure(killNotice()));
    } else if (failure != lines.rend()) {
        events.push_back(StageEvent::failure(std::string(*failure)));
    } else if (!lines.empty() && !child_->endedCleanly()) {
        events.push_back(StageEvent::failure(std::string(lines.back())));
    }
}

void StageProcess::send(std::string_view command) {
    const int error = commands_ < 0 ? EPIPE : writeWithoutSignal(commands_, command);
    if (error != 0) {
        const std::string reason = std::strerror(error);
        throw ShowError(uiText("無法傳送指令給播放器：" + reason + "。",
                               "Could not send the command to the player: " + reason + "."));
    }
}

void StageProcess::stop() {
    if (commands_ >= 0) {
        if (running()) {
            writeWithoutSignal(commands_, "stop\n");
        }
        closeDescriptor(commands_);
    }
    if (!terminationScheduled_ && running()) {
        try {
            std::thread(&Child::terminateLater, child_).detach();
            terminationScheduled_ = true;
        } catch (const std::system_error&) {
            // No thread to spare: the end of its input still stops the child.
        }
    }
}

bool StageProcess::killed() { return child_->endedByKill(); }

std::string StageProcess::killNotice() {
    return uiText("播放器在要求停止後" + std::to_string(int(killSeconds)) + "秒內沒有結束，已強制結束。",
                  "The player did not end within " + std::to_string(int(killSeconds)) +
                      " s of being told to stop and was forced to quit.");
}

bool StageProcess::running() {
    const std::lock_guard lock(child_->mutex);
    child_->collect();
    return !child_->ended;
}

std::filesystem::path StageProcess::ownExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace lumetra
