#include "entry/run_driver.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "base/write_all.h"
#include "engine/core/show_engine.h"
#include "engine/platform/midi_input.h"
#include "engine/playback_report.h"
#include "engine/playback_run.h"
#include "engine/route_mode.h"
#include "entry/live_control.h"
#include "entry/midi_map.h"
#include "entry/output_notices.h"
#include "entry/pair_passes.h"
#include "entry/pair_summary.h"
#include "entry/remote_commands.h"
#include "entry/run_summary.h"
#include "entry/show_activity.h"
#include "entry/show_navigation.h"
#include "entry/visited_songs.h"
#include "pair/pair_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace lumetra {

namespace {

// Pass period of the loop. A pair sends its heartbeat every pass, and two
// outputs need a lost one noticed at once (the other takes over from that
// frame); a pair shortens it further while the position is within a quarter
// second of the start frame, so that the first heartbeats and a takeover
// around the downbeat are timely. One output alone has nothing that urgent:
// its loop wakes less often (live control's commands still wake it at once).
constexpr double passSeconds = 0.015;
constexpr double pairDownbeatPassSeconds = 0.002;
constexpr double singleOutputPassSeconds = 0.05;
// A pair decision is taken this long after it falls due, so that the wake
// lands past the limit rather than on it.
constexpr double decisionSlackSeconds = 0.0002;
// The wait for a window command counts whole milliseconds; a shorter pause
// is slept exactly.
constexpr double commandWaitResolutionSeconds = 0.001;
// Report events to the operator window at most this often.
constexpr double publishSeconds = 0.08;
// Margin of the safety deadline beyond the start delay and the planned length.
constexpr double deadlineMarginSeconds = 20;

// Seconds of the monotonic uptime clock: deadlines, pacing.
double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds since 1970 UTC: only for shared start times.
double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Why the loop ended when it ended on its own.
enum class LoopEnd { reachedEnd, stoppedByOperator, stoppedByPrimary, timedOut };

} // namespace

RunDriver::RunDriver() = default;
RunDriver::~RunDriver() = default;

RunStartSteps RunDriver::startSteps() {
    RunStartSteps steps;
    steps.beforeLoading = [this](const RunOptions& options) {
        if (options.liveControl) {
            pipe_ = StagePipe::forStandardStreams();
        }
    };
    steps.afterLoading = [this](const RunOptions&) {
        if (pipe_) {
            pipe_->publish(StageEvent::opening());
        }
    };
    steps.afterOutputs = [this](const RunOptions& options) {
        if (options.capture) {
            // The recorders start now, before a shared start time.
            const std::optional<double> startAt = options.startAtUnixTime();
            const double wait = startAt ? *startAt - wallClock() : 0.0;
            captures_.emplace(*options.capture, options.seconds, wait, options.devices, options.timeline.rate());
        }
    };
    return steps;
}

void RunDriver::announceStop(const PlaybackReport& last) {
    if (pairPasses_) {
        pairPasses_->announceStop(last);
    }
}

void RunDriver::playShow(const RunOptions& options) {
    const PlaybackTimeline& timeline = options.timeline;
    const int64_t rate = timeline.rate();
    const int64_t startFrame = options.from;
    if (options.paired()) {
        // The epoch is the shared start itself: the clock offset only moves
        // this machine's playback.
        const std::string_view pairKey = options.pairKey ? options.pairKey->view() : std::string_view();
        link_ = std::make_unique<PairLink>(options.pairEndpoint(), options.pairSending(), pairKey, timeline.packageID,
                                           options.startUTC.value_or(0), startFrame);
    }
    // A failover run's outputs ask a short cycle: the gap a lost device
    // leaves is about two of them (src/engine/pipewire/pipewire_cycle.h).
    PlaybackRun run(timeline, options.devices, options.routeMode(), options.gainDB, startFrame,
                    options.startAtUnixTime(), options.isStandby(), options.timecodeLevelDB,
                    options.failover ? OutputCycle::quick : OutputCycle::standard);
    if (link_) {
        pairPasses_ = std::make_unique<PairPasses>(*link_, run, notices_, rate);
    }
    // The passes act on the run: they go before it does, on every exit.
    struct PassesRelease {
        std::unique_ptr<PairPasses>& passes;
        ~PassesRelease() { passes.reset(); }
    } passesRelease{pairPasses_};

    show_stop_on_signals();
    PlaybackReport report = run.report();

    const double startTime = options.startUTC.value_or(wallClock());
    const double lead = std::max(0.0, startTime - wallClock());
    const double planned = options.seconds.value_or(double(timeline.frames() - startFrame) / double(rate));
    double deadline = uptime() + lead + planned + deadlineMarginSeconds;

    std::signal(SIGPIPE, SIG_IGN);
    ShowActivity activity;

    // Time played since the start: after a jump the show position no longer
    // tells it, the ring's own frames do (the report's position stops at the
    // show's end, which the ring's frames pass only when the show ends).
    const auto elapsedOf = [&](const PlaybackReport& r) {
        if (r.jumps.empty()) {
            return double(r.position - startFrame) / double(rate);
        }
        return double(std::max<int64_t>(show_ring_position(run.ring()), 0)) / double(rate);
    };
    const auto testLengthPlayed = [&](const PlaybackReport& r) {
        return options.seconds && elapsedOf(r) >= *options.seconds;
    };

    VisitedSongs visited(timeline, startFrame);
    ShowNavigation navigation(timeline);
    std::unique_ptr<OscControl> osc;
    if (options.osc) {
        osc = std::make_unique<OscControl>(*options.osc, options.oscAllow);
    }
    std::optional<MidiMap> midiMap;
    std::unique_ptr<MidiInput> midi;
    uint64_t midiCommands = 0;
    if (options.midiIn) {
        midiMap = options.midiMap ? MidiMap::read(*options.midiMap) : MidiMap::standard();
        midi = openMidiInput();
    }
    std::optional<int64_t> cutShowFrame;
    double nextPublish = 0;
    LoopEnd end = LoopEnd::timedOut;
    for (;;) {
        PlaybackRun::OutputLook look = run.watchOutputs(options.failover);
        for (const OutputChange& change : look.changes) {
            const std::string takeover = change.failoverTo ? options.devices[size_t(*change.failoverTo)].name : "";
            const std::string notice = outputChangeNotice(change, takeover);
            notices_.say(notice);
            if (pipe_) {
                pipe_->publish(StageEvent::failure(notice));
            }
        }
        report = std::move(look.report);
        if (report.error) {
            throw ShowError(*report.error);
        }
        damaged_.check(run, notices_, pipe_.get());
        // Every command, from every source, is obeyed here.
        const auto obey = [&](const ShowCommand& command) {
            if (command.kind == ShowCommand::Kind::switchOutput) {
                (void)run.switchOutput();
                return;
            }
            if (!command.navigates()) {
                throw ShowError(unknownCommandMessage(command.text));
            }
            if (pairPasses_) {
                throw ShowError(ShowNavigation::pairedMessage());
            }
            notices_.say(navigation.obey(command, run, report));
        };
        const bool remoteStop = osc && obeyRemote(*osc, obey, report, timeline, notices_);
        if (midi) {
            for (const MidiMessage& message : midi->take()) {
                if (const auto command = midiMap->commandFor(message, uptime())) {
                    ++midiCommands;
                    try {
                        obey(*command);
                        if (!command->navigates()) {
                            notices_.say(command->source + ": " + command->words());
                        }
                    } catch (const std::exception& error) {
                        notices_.say(command->source + " (" + command->text + "): " + error.what());
                    }
                }
            }
        }
        const bool stopRequested = show_stop_requested() || remoteStop;
        if (pipe_) {
            // With live control the window reads no summary: a stop of any
            // kind ends the process at once.
            switch (pipe_->applyCommands(obey, report.position)) {
            case StagePipe::Command::stop:
                announceStop(report);
                activity.end();
                run.stop();
                damaged_.requireNone();
                return;
            case StagePipe::Command::inputClosed:
                // Only before the show plays: after that it plays on.
                run.stop();
                activity.end();
                throw ShowError(StagePipe::leftBeforePlayingMessage());
            case StagePipe::Command::none:
                break;
            }
            if (!pipe_->playing()) {
                pipe_->beginPlaying(stageAttachment(options), notices_);
            }
            if (uptime() >= nextPublish || report.finished) {
                pipe_->publish(StageEvent::reporting(report));
                run.restartPeaks();  // each published report meters its own period
                nextPublish = uptime() + publishSeconds;
            }
            if (stopRequested) {
                announceStop(report);
                activity.end();
                run.stop();
                damaged_.requireNone();
                return;
            }
        } else if (stopRequested) {
            announceStop(report);
            end = LoopEnd::stoppedByOperator;
            break;
        }

        if (pairPasses_ && pairPasses_->pass(report)) {
            end = LoopEnd::stoppedByPrimary;
            break;
        }

        visited.note(report.position);

        if (options.cut && !cutShowFrame && elapsedOf(report) >= *options.cut) {
            cutShowFrame = run.switchOutput();
        }
        if (report.finished || testLengthPlayed(report)) {
            announceStop(report);
            end = LoopEnd::reachedEnd;
            break;
        }

        const int64_t presented = report.hostPosition.value_or(report.position);
        const bool nearDownbeat = link_ && std::llabs(presented - startFrame) < rate / 4;
        double pause = nearDownbeat ? pairDownbeatPassSeconds
                       : link_ || options.devices.size() > 1 ? passSeconds
                                                             : singleOutputPassSeconds;
        if (pairPasses_) {
            // A takeover or reclaim waits for no pass: the loop wakes when
            // the silence that allows it has passed.
            // One that fell due already and was not taken (an output that
            // does not play, the count-in) waits for the passes as before.
            const std::optional<double> due = pairPasses_->decisionDue();
            const double now = uptime();
            if (due && *due > now) {
                pause = std::min(pause, *due - now + decisionSlackSeconds);
            }
        }
        if (pipe_) {
            pause = std::min(pause, std::max(0.0, nextPublish - uptime()));
        }
        if (pipe_ && pause >= commandWaitResolutionSeconds) {
            pipe_->waitForCommand(pause);
        } else {
            sleepSeconds(pause);
        }
        if (!report.jumps.empty()) {
            // A show that moved (or waits in a hold) lasts as long as what is
            // left of it from where it is now.
            deadline = std::max(deadline, uptime() + double(report.totalFrames - report.position) / double(rate) +
                                              deadlineMarginSeconds);
        }
        if (uptime() >= deadline) {
            end = LoopEnd::timedOut;
            break;
        }
    }

    std::optional<std::string> stoppedBy;
    bool completed = false;
    switch (end) {
    case LoopEnd::reachedEnd:
        completed = true;
        break;
    case LoopEnd::stoppedByOperator:
    case LoopEnd::stoppedByPrimary:
        stoppedBy = end == LoopEnd::stoppedByOperator ? "operator" : "primary";
        completed = report.finished || testLengthPlayed(report);
        break;
    case LoopEnd::timedOut:
        completed = testLengthPlayed(report);
        if (completed) {
            announceStop(report);
        }
        break;
    }
    require(stoppedBy.has_value() || completed, uiText("播放驗證逾時。", "Playback check timed out."));

    RunSummary summary;
    summary.playback = report.toJSON();
    summary.visitedSongs = visited.ids();
    summary.cutShowFrame = cutShowFrame;
    summary.stoppedBy = stoppedBy;
    damaged_.check(run, notices_, pipe_.get());
    summary.damagedFiles = damaged_.files();
    if (captures_) {
        summary.capture = captures_->results();
    }
    recordLiveControl(summary);
    if (osc) {
        summary.osc = oscFigures(*osc);
    }
    if (midi) {
        summary.midi = nlohmann::json{
            {"commands", midiCommands}, {"bounces", midiMap->bounces()}, {"dropped", midi->dropped()}};
    }
    if (link_) {
        summary.pair = pairSummary(*link_, pairPasses_->record(), options.clockOffset);
        if (options.requireTakeover && !link_->takeoverFrame()) {
            run.stop();
            throw ShowError(noTakeoverMessage(*link_));
        }
    }
    const std::string text = summary.text() + "\n";
    summary_ = summary.toJSON();

    if (pipe_) {
        run.stop();
        pipe_->finishEvents();
    }
    writeAll(STDOUT_FILENO, text);
    activity.end();
    run.stop();
    // The summary says what happened; the status says that the show was
    // not heard to its end, or not all of it as verified.
    const auto audible = size_t(report.activeOutput);
    if (audible < report.endpoints.size() && report.endpoints[audible].isLost()) {
        throw ShowError(audibleOutputLostMessage(int32_t(audible), report.endpoints[audible].name));
    }
    damaged_.requireNone();
}

} // namespace lumetra
