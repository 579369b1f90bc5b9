#include "window/stage_process.h"

#include "base/pair_key_variable.h"
#include "base/require.h"
#include "base/show_error.h"
#include "base/show_language.h"
#include "base/ui_text.h"
#include "base/utf8_text.h"
#include "pair/pair_clock.h"
#include "window/child_process.h"
#include "window/spaces_and_tabs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumetra {

namespace {

// addExitEvent() finds a failure by these exact prefixes, so they must stay equal to what the
// player writes; fail() in stage_application.cpp uses the same two.
constexpr std::string_view chineseFailurePrefix = "失敗：";
constexpr std::string_view englishFailurePrefix = "Failed: ";

// Rounds to a whole number: 12.6 gives "13". The first snprintf only measures; the second writes
// its terminating null onto the string's own.
std::string wholeNumber(double seconds) {
    const int length = std::snprintf(nullptr, 0, "%.0f", seconds);
    std::string text(size_t(std::max(length, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, "%.0f", seconds);
    return text;
}

std::vector<std::string> launchArguments(const std::filesystem::path& player, const PlaybackTimeline& timeline,
                                         const std::vector<std::string>& names, RouteMode mode, int64_t from,
                                         const std::optional<PairSetup>& pair, double gainDB, bool failover,
                                         bool allowDefault, std::optional<int> timecodeLevelDB) {
    std::vector<std::string> arguments{player.string(), "--run",          timeline.root.string(),
                                       "--a",           names[0],         "--mode",
                                       routeModeID(mode), "--from",       std::to_string(from),
                                       "--live-control", "--allow-default",
                                       "--gain",          wholeNumber(gainDB)};
    if (!allowDefault) {
        arguments.erase(std::find(arguments.begin(), arguments.end(), "--allow-default"));
    }
    if (timecodeLevelDB) {
        arguments.insert(arguments.end(), {"--ltc-level", std::to_string(*timecodeLevelDB)});
    }
    if (names.size() == 2) {
        arguments.insert(arguments.end(), {"--b", names[1]});
        if (failover) {
            arguments.push_back("--failover");
        }
    }
    if (pair && pair->role != PairRole::solo) {
        arguments.push_back(pair->role == PairRole::primary ? "--primary" : "--standby");
        arguments.insert(arguments.end(), {pair->address, "--start-utc", wholeNumber(pair->startUTC)});
        // The key itself comes on a pipe, never in the environment.
        arguments.insert(arguments.end(), {"--pair-key-fd", std::to_string(ChildProcess::handedDescriptor)});
    }
    // The child loads the folder again: it must find the package the window
    // verified and computed the start frame on, or refuse to play.
    if (!timeline.packageID.empty()) {
        arguments.insert(arguments.end(), {"--package-id", timeline.packageID});
    }
    return arguments;
}

// This process's environment with the window's language. An inherited pair
// key is always dropped, so a child never sees a stray one.
std::vector<std::string> launchEnvironment() {
    const std::string_view languageVariable = ShowLanguage::environmentVariable;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const std::string_view name = text.substr(0, text.find('='));
        if (name != languageVariable && name != pairKeyVariable) {
            environment.emplace_back(text);
        }
    }
    environment.push_back(std::string(languageVariable) + "=" + (ShowLanguage::english() ? "en" : "zh"));
    return environment;
}

// The read end of a pipe that holds the pair key and is closed for writing,
// numbered above the child's handed descriptor; -1 for a solo run.
int pairKeyPipe(const std::optional<PairSetup>& pair) {
    if (!pair || pair->role == PairRole::solo) {
        return -1;
    }
    int ends[2] = {-1, -1};
    const auto fail = [&ends] {
        const std::string reason = std::strerror(errno);
        for (int& end : ends) {
            if (end >= 0) ::close(end);
        }
        throw ShowError(uiText("無法把共用金鑰交給播放器：" + reason + "。",
                               "Could not hand the pair key to the player: " + reason + "."));
    };
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        fail();
    }
    if (ends[0] <= ChildProcess::handedDescriptor) {
        const int moved = ::fcntl(ends[0], F_DUPFD_CLOEXEC, ChildProcess::handedDescriptor + 1);
        if (moved < 0) fail();
        ::close(ends[0]);
        ends[0] = moved;
    }
    // A key and a line feed: far less than a pipe holds, so the write never waits.
    const std::string_view key = pair->pairKey;
    if (::write(ends[1], key.data(), key.size()) != ssize_t(key.size()) || ::write(ends[1], "\n", 1) != 1) {
        fail();
    }
    ::close(ends[1]);
    return ends[0];
}

// How many bytes at the end of `bytes` start a UTF-8 sequence that is not
// complete yet (0 to 3).
size_t incompleteTail(std::string_view bytes) {
    // For a text ending in E5 A4, A4 is a continuation byte and E5 at back = 2 announces 3 bytes,
    // so 2 are held back. With the third byte there, length equals back and the result is 0.
    for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
        const auto byte = uint8_t(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        // Stays 0 for ASCII and for bytes that cannot lead a sequence, so those are never held
        // back to wait for more.
        size_t length = 0;
        if (byte >= 0xC2 && byte <= 0xDF) length = 2;
        if (byte >= 0xE0 && byte <= 0xEF) length = 3;
        if (byte >= 0xF0 && byte <= 0xF4) length = 4;
        return length > back ? back : 0;
    }
    // Empty text, or three continuation bytes in a row: either a complete four-byte character or
    // malformed input, and waiting would help neither.
    return 0;
}

// The last `limit` characters (code points) of well-formed UTF-8 `text`.
std::string_view lastCharacters(std::string_view text, size_t limit) {
    size_t count = 0;
    for (size_t at = text.size(); at > 0;) {
        --at;
        // Only bytes that begin a character are counted, so the cut never splits one: the last 2
        // of "a失b" are "失b".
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
        // The count is compared before it grows, so the loop stops at the start of the character
        // after the limit: for 2 of "a失b" it stops at 'b' and returns "a失".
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
        // A last piece without a line feed ends at the end of the text; start then passes the size
        // and the loop ends.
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
                           const std::filesystem::path& executable, double gainDB, bool failover,
                           const PairClock& clock, bool allowDefault, std::optional<int> timecodeLevelDB)
    : clock_(&clock) {
    const std::filesystem::path player = executable.empty() ? ownExecutable() : executable;
    require(!player.empty() && !names.empty(),
            uiText("找不到播放執行檔或輸出。", "Could not find the player or the output."));

    std::vector<std::string> arguments =
        launchArguments(player, timeline, names, mode, from, pair, gainDB, failover, allowDefault, timecodeLevelDB);
    std::vector<std::string> environment = launchEnvironment();

    // The pair key waits in a pipe the child reads once; this end goes once
    // the child has its copy, whether or not the launch worked.
    const int keyPipe = pairKeyPipe(pair);
    int launchError = 0;
    try {
        child_ = std::make_unique<ChildProcess>(arguments, environment, launchError, keyPipe);
    } catch (...) {
        if (keyPipe >= 0) ::close(keyPipe);
        throw;
    }
    if (keyPipe >= 0) ::close(keyPipe);
    if (launchError != 0) {
        const std::string reason = std::strerror(launchError);
        throw ShowError(uiText("無法啟動播放器「" + player.string() + "」：" + reason + "。",
                               "Could not start the player \"" + player.string() + "\": " + reason + "."));
    }
}

// Dropping child_ closes the pipes and sends no signal. A stop already scheduled still goes ahead,
// because its thread shares the handle.
StageProcess::~StageProcess() = default;

std::vector<StageEvent> StageProcess::readEvents() {
    std::vector<StageEvent> result;
    // Decided before reading: once the child has ended, everything it wrote
    // is in the pipes, and the reads below take all of it (bounded, in case
    // a grandchild still holds a pipe and keeps writing).
    const bool ended = !running();
    endedAtLastRead_ = ended;

    // While the child runs, one read per call is enough. After its end the loop goes on until a
    // read gives nothing, at most 64 times.
    for (int read = 0; read < 64; ++read) {
        const ChildProcess::Chunk chunk = child_->readOutput(readLimit);
        std::string_view incoming = chunk.bytes;
        // Still inside an over-long line: a chunk without a line feed is dropped whole, otherwise
        // parsing resumes right after the feed.
        if (skippingEventLine_) {
            const size_t end = incoming.find('\n');
            incoming.remove_prefix(end == std::string_view::npos ? incoming.size() : end + 1);
            skippingEventLine_ = end == std::string_view::npos;
        }
        pending_ += incoming;
        // Tests the chunk and not `incoming`, which skipping may have emptied although more output
        // is waiting.
        if (!ended || chunk.bytes.empty()) {
            break;
        }
    }
    size_t start = 0;
    // `start` moves past each handled line, and the erase below removes them all at once. What
    // remains is an unfinished line that the next read completes.
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        std::optional<StageEvent> event = StageEvent::fromLine(std::string_view(pending_).substr(start, end - start));
        start = end + 1;
        if (!event) {
            continue;  // not an event: the player's final summary, or noise
        }
        if (event->openingAudio == true) {
            startupDeadline_ = clock_->uptime() + startupSeconds;
        }
        // Tested after openingAudio, so an event that carries both leaves no deadline running.
        if (event->report) {
            startupDeadline_.reset();
        }
        result.push_back(std::move(*event));
    }
    pending_.erase(0, start);
    // Checked once the complete lines are gone, so many short events in one read do not count as
    // one long line.
    if (pending_.size() > eventLineLimit) {
        // No event is this long: drop it up to its line feed rather than
        // hold whatever the child keeps writing, and say so.
        pending_.clear();
        skippingEventLine_ = true;
        result.push_back(StageEvent::failure(uiText("播放器送出過長且未換行的輸出，已略過。",
                                                    "The player sent an over-long line without a line feed; "
                                                    "it was skipped.")));
    }

    // Comes after the parsing, so a report read in this same call cancels the deadline first.
    // Clearing it here keeps the failure from being repeated on the next call.
    if (startupDeadline_ && clock_->uptime() > *startupDeadline_) {
        startupDeadline_.reset();
        stop();
        result.push_back(StageEvent::failure(uiText("音訊伺服器啟動逾時，請重新選擇輸出。",
                                                    "The audio server took too long to start. Choose the output again.")));
    }

    readErrors();
    if (ended) {
        // Takes in the rest of standard error first, because addExitEvent() looks for the reason
        // in errorText_.
        for (int read = 0; read < 64 && readErrors(); ++read) {
        }
        addExitEvent(result);
    }
    return result;
}

// Returns whether the read gave any bytes, which tells the loop in readEvents() when to finish.
bool StageProcess::readErrors() {
    const ChildProcess::Chunk chunk = child_->readErrors(readLimit);
    // When nothing new arrives, the carried bytes are found incomplete again and go back into
    // errorCarry_. At end of file they are no longer held back, as nothing can complete them.
    std::string bytes = std::exchange(errorCarry_, {}) + chunk.bytes;
    if (!chunk.ended) {
        // A character split between two reads is kept whole for the next.
        const size_t keep = incompleteTail(bytes);
        errorCarry_ = bytes.substr(bytes.size() - keep);
        bytes.resize(bytes.size() - keep);
    }
    const std::string text = utf8WithReplacement(bytes);
    if (!text.empty()) {
        // Trimmed before the new text is added, so the text just read is kept whole even when the
        // total goes over the limit.
        errorText_ = std::string(lastCharacters(errorText_, errorTextLimit)) + text;
        // These are views into errorText_, which must not change until lastStatus_ has its copy.
        const std::vector<std::string_view> lines = pieces(errorText_);
        const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                       [](std::string_view line) { return !trimSpacesAndTabs(line).empty(); });
        if (last != lines.rend()) {
            lastStatus_ = std::string(firstCharacters(*last, statusLineLimit));
            // firstCharacters() returns the whole line when it fits, so a shorter result means it
            // was cut.
            if (lastStatus_->size() < last->size()) {
                *lastStatus_ += "…";  // the rest of an over-long notice is not shown
            }
        }
    }
    return !chunk.bytes.empty();
}

void StageProcess::addExitEvent(std::vector<StageEvent>& events) {
    // readEvents() comes here on each call after the child's end; only the first may add an event.
    if (std::exchange(exitReported_, true)) {
        return;
    }
    std::vector<std::string_view> lines;
    for (std::string_view piece : pieces(errorText_)) {
        if (const std::string_view line = trimSpacesAndTabs(piece); !line.empty()) {
            lines.push_back(line);
        }
    }
    // Searched from the end, so the latest of several failure lines is reported.
    const auto failure = std::find_if(lines.rbegin(), lines.rend(), [](std::string_view line) {
        return line.starts_with(chineseFailurePrefix) || line.starts_with(englishFailurePrefix);
    });
    // A forced end comes first, since the child's own last words would not explain it. Next comes
    // a marked failure line, whatever the exit status.
    if (child_->endedByKill()) {
        events.push_back(StageEvent::failure(killNotice()));
    } else if (failure != lines.rend()) {
        events.push_back(StageEvent::failure(std::string(*failure)));
    } else if (!lines.empty() && !child_->endedCleanly()) {
        // Without a marked line the last one serves as the reason, but not after a clean exit,
        // where it is just a notice.
        events.push_back(StageEvent::failure(std::string(lines.back())));
    }
}

std::string StageProcess::lastFailureLine() const {
    std::string found;
    for (std::string_view piece : pieces(errorText_)) {
        const std::string_view line = trimSpacesAndTabs(piece);
        if (line.starts_with(chineseFailurePrefix) || line.starts_with(englishFailurePrefix)) {
            found = std::string(line);
        }
    }
    return found;
}

std::string StageProcess::howItEnded() {
    const std::optional<int> status = child_->waitStatus();
    if (!status) {
        return uiText("仍在執行", "still running");
    }
    if (WIFSIGNALED(*status)) {
        const int signal = WTERMSIG(*status);
        const char* name = sigabbrev_np(signal);
        const std::string number = std::to_string(signal);
        const std::string named = name != nullptr ? " (SIG" + std::string(name) + ")" : "";
        return uiText("訊號" + number + named, "signal " + number + named);
    }
    const std::string code = std::to_string(WEXITSTATUS(*status));
    return uiText("結束狀態" + code, "exit status " + code);
}

void StageProcess::send(std::string_view command) {
    // Fails with EPIPE once stop() has closed the input, and with EAGAIN when the pipe is full,
    // because it is non-blocking.
    if (const int error = child_->write(command); error != 0) {
        const std::string reason = std::strerror(error);
        throw ShowError(uiText("無法傳送指令給播放器：" + reason + "。",
                               "Could not send the command to the player: " + reason + "."));
    }
}

// After the input is closed, another call writes nothing, and stopLater() schedules its thread
// only once.
void StageProcess::stop() {
    if (child_->inputOpen()) {
        if (child_->running()) {
            (void)child_->write("stop\n");
        }
        // Must follow the write, which needs the pipe open. The end of input also tells the child
        // to finish if the command did not get through.
        child_->closeInput();
    }
    // The limit counts from SIGTERM, which is sent one second after this call if the child still
    // runs.
    child_->stopLater(std::chrono::milliseconds(int64_t(killSeconds * 1000)));
}

bool StageProcess::killed() { return child_->endedByKill(); }

std::string StageProcess::killNotice() {
    return uiText("播放器在要求停止後" + std::to_string(int(killSeconds)) + "秒內沒有結束，已強制結束。",
                  "The player did not end within " + std::to_string(int(killSeconds)) +
                      " s of being told to stop and was forced to quit.");
}

bool StageProcess::running() { return child_->running(); }

// On Linux this link names the running program, so by default the player is this same executable
// started with --run.
std::filesystem::path StageProcess::ownExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

} // namespace lumetra
