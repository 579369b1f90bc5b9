// How a run with live control ends for a window attached on the socket,
// and what the summary records of the channel.
#include "entry/live_control.h"
#include "entry/run_driver.h"
#include "entry/run_summary.h"

#include <exception>

namespace lumetra {

void RunDriver::play(const RunOptions& options) {
    try {
        playShow(options);
    } catch (const std::exception& error) {
        if (pipe_) {
            pipe_->end(StageEnding{"failure", std::string(error.what()), summary_});
        }
        throw;
    }
    if (pipe_) {
        // A run with live control returns without a summary only on a stop
        // command or a stop signal.
        const char* reason = pipe_->stopCommanded() ? "stop" : summary_ ? "end" : "signal";
        pipe_->end(StageEnding{reason, std::nullopt, summary_});
    }
}

void RunDriver::recordLiveControl(RunSummary& summary) const {
    if (!pipe_) {
        return;
    }
    const StagePipe::Record& record = pipe_->record();
    summary.operatorWindowLeftAtFrame = record.inputEndedAtFrame;
    if (record.socketOffered) {
        summary.liveControlSocket = nlohmann::json{
            {"attachedWindows", record.attachedWindows},
            {"windowsLeftAtFrames", record.windowsLeftAtFrames},
            {"refusedOtherUsers", record.refusedOtherUsers},
            {"refusedWhileControlled", record.refusedWhileControlled},
        };
    }
}

} // namespace lumetra
