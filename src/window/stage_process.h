#pragma once

#include "engine/route_mode.h"
#include "entry/stage_event.h"
#include "package/playback_timeline.h"
#include "pair/pair_clock.h"
#include "pair/pair_setup.h"
#include "window/child_process.h"
#include "window/player_link.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// The operator window's handle on one child player: this same executable in
// --run mode with live control, and the protocol spoken with it over its
// three standard streams (arguments, environment, event lines, notices). Every call is made on the window's main thread and never blocks.
// Dropping the object closes the pipes but does not end the child: stop()
// does that.
class StageProcess final : public PlayerLink {
public:
    // Launches the player for `timeline` on the devices `names` (A, then
    // optionally B) from show frame `from`. With a pairing setting other
    // than solo the child runs as primary or standby; the key goes into its
    // environment only. `executable` is the player to start; empty means
    // this process's own executable. `gainDB` is the output level the
    // child plays at (its --gain). Throws a ShowError when there is no
    // executable or no device name, and the system's error when the launch
    // fails. With `failover` and two devices, B takes the show over when
    // A's device goes away. `clock` times the start-up limit. Without
    // `allowDefault` the player refuses the system default output and a
    // device in use (the window allows them only when one was chosen).
    // `timecodeLevelDB`, when given, is the peak of the LTC outputs (its
    // --ltc-level); without it the player keeps its own default.
    StageProcess(const PlaybackTimeline& timeline, const std::vector<std::string>& names, RouteMode mode,
                 int64_t from, const std::optional<PairSetup>& pair, const std::filesystem::path& executable = {},
                 double gainDB = defaultGainDB, bool failover = false,
                 const PairClock& clock = systemPairClock(), bool allowDefault = true,
                 std::optional<int> timecodeLevelDB = std::nullopt);
    ~StageProcess() override;
    StageProcess(const StageProcess&) = delete;
    StageProcess& operator=(const StageProcess&) = delete;

    // The events that arrived since the last call, in order, plus the ones
    // this object makes itself: the start-up time-out and the child's
    // failure once it has ended.
    [[nodiscard]] std::vector<StageEvent> readEvents() override;

    // Writes one command line ("switch\n") to the child's standard input.
    // Throws a ShowError with the system's description when that fails.
    void send(std::string_view command) override;

    // Asks the child to stop ("stop\n", then the end of its input) and
    // terminates it one second later if it is still running (SIGTERM), and
    // kills it (SIGKILL) when it has not ended killSeconds after that.
    void stop() override;

    // True while the child has not ended.
    [[nodiscard]] bool running() override;
    // True once the child has ended with exit status 0.
    [[nodiscard]] bool endedCleanly() override { return child_->endedCleanly(); }
    // True once the child has ended because stop() had to kill it.
    [[nodiscard]] bool killed() override;
    // How the ended child ended, in words: "exit status 1", "signal 11
    // (SIGSEGV)"; "still running" while it runs.
    [[nodiscard]] std::string howItEnded() override;
    // The last line the child wrote beginning with a failure prefix; empty
    // when there is none.
    [[nodiscard]] std::string lastFailureLine() const override;
    // What the window says about a child that had to be killed.
    [[nodiscard]] static std::string killNotice();

    // True when the last readEvents() found the child ended before reading:
    // it has read everything the child wrote and reported its failure.
    [[nodiscard]] bool endedAtLastRead() const override { return endedAtLastRead_; }

    // The last non-blank line the child wrote to standard error, untrimmed:
    // its latest notice.
    [[nodiscard]] const std::optional<std::string>& lastStatus() const override { return lastStatus_; }

    // The path of the running executable; empty when it cannot be found.
    [[nodiscard]] static std::filesystem::path ownExecutable();

    // Seconds the child gets from announcing that it opens the audio
    // devices until its first report.
    static constexpr double startupSeconds = 12;
    // The most bytes one poll reads from each pipe.
    static constexpr size_t readLimit = 16384;
    // The most characters of standard-error text kept.
    static constexpr size_t errorTextLimit = 8192;
    // The most characters of the latest notice shown; a longer one is cut
    // and ends in "…".
    static constexpr size_t statusLineLimit = 512;
    // The most bytes of an event line waiting for its line feed; a longer
    // line is dropped and reported.
    static constexpr size_t eventLineLimit = 256 * 1024;
    // Seconds a child gets to end after SIGTERM before it is killed.
    static constexpr double killSeconds = 3;
    // The player's own default level: the quiet test level.
    static constexpr double defaultGainDB = -36;

private:
    // One read of standard error into errorText_ and lastStatus_; false
    // when nothing was read.
    bool readErrors();
    // The child's failure as an event, once, after it has ended.
    void addExitEvent(std::vector<StageEvent>& events);

    std::unique_ptr<ChildProcess> child_;
    const PairClock* clock_;
    std::string pending_;
    bool skippingEventLine_ = false;  // dropping the rest of an over-long event line
    std::optional<double> startupDeadline_;
    std::string errorText_;   // UTF-8, at most errorTextLimit characters before the latest read
    std::string errorCarry_;  // the start of a UTF-8 sequence that the next read completes
    std::optional<std::string> lastStatus_;
    bool exitReported_ = false;
    bool endedAtLastRead_ = false;
};

} // namespace lumetra
