#pragma once

#include "entry/capture_check.h"
#include "entry/damaged_stems.h"
#include "entry/operator_notices.h"
#include "entry/run_options.h"

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace lumetra {

class StagePipe;
class PairLink;
class PairPasses;
class PlaybackRun;
struct PlaybackReport;
struct RunSummary;

// The body of the --run mode: creates the playback run and drives the show
// from one polling loop on the calling thread until it ends on the show's
// end, a test length, a stop request or a safety deadline, then prints the
// JSON summary on standard output.
//
//     RunDriver driver;
//     driver.play(parseRunOptions(arguments, driver.startSteps()));
class RunDriver {
public:
    RunDriver();
    ~RunDriver();
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // The driver's own steps inside the start-up checks: the live-control
    // writer, the opening-audio event and the capture set-up.
    [[nodiscard]] RunStartSteps startSteps();

    // Plays the show the checked options describe. Returns normally when the
    // run ends (with a summary, or without one on a stop from the operator
    // window); throws a ShowError when it fails or times out.
    void play(const RunOptions& options);

private:
    // The show itself; play adds how it ended for the live-control socket.
    void playShow(const RunOptions& options);
    void announceStop(const PlaybackReport& last);
    // Live control's part of the summary.
    void recordLiveControl(RunSummary& summary) const;

    std::unique_ptr<StagePipe> pipe_;
    std::unique_ptr<PairLink> link_;
    std::unique_ptr<PairPasses> pairPasses_;
    std::optional<CaptureCheck> captures_;
    OperatorNotices notices_;
    DamagedStems damaged_;
    std::optional<nlohmann::json> summary_;  // the summary once printed, for the socket's last line
};

} // namespace lumetra
