#pragma once

#include "base/serial_queue.h"
#include "entry/event_line_output.h"
#include "entry/stage_event.h"

#include <functional>
#include <semaphore>
#include <string>

#include <unistd.h>

namespace lumetra {

// The player's side of the live-control channel to the operator window:
// event lines out (one compact JSON StageEvent per line) and the commands
// "stop" and "switch" in, one per line. Neither direction ever waits, so a
// parent that stops reading or writing cannot stall the show.
//
// publish and apply are called from the driver's loop thread only; lines
// are written in order on the writer queue.
class StagePipe {
public:
    enum class Command {
        none,        // go on
        stop,        // a "stop" line arrived
        inputClosed, // the parent closed its end: stop as well
    };

    // Makes `input` non-blocking. The descriptors stay open and owned by the
    // caller; tests pass pipes, the player its standard streams.
    explicit StagePipe(int input = STDIN_FILENO, int output = STDOUT_FILENO);
    // Writes what is still queued (without waiting for the reader).
    ~StagePipe() = default;
    StagePipe(const StagePipe&) = delete;
    StagePipe& operator=(const StagePipe&) = delete;

    // Queues the event's line and returns at once. A report is dropped while
    // an earlier report is still queued or being written, or while the
    // reader has no room; other events are always queued, and a reader
    // without room gets them (up to a bound) before any later report.
    void publish(StageEvent event);

    // Reads what command text is available (one read of at most 128 bytes)
    // and obeys it: "switch" calls run.switchOutput(), and a refusal goes
    // back to the parent as an error event. A line longer than 128 bytes is
    // dropped whole, up to and with its line feed.
    template <typename Run>
    Command apply(Run& run) {
        return applyCommands([&run] { (void)run.switchOutput(); });
    }
    // The same with the switch as a callable, which may throw.
    Command applyCommands(const std::function<void()>& switchOutput);

    // Waits up to `seconds` for command text (or the parent closing its
    // end), so that a loop with nothing else due sleeps here and still
    // obeys a command at once.
    void waitForCommand(double seconds) const;

    // Returns when every event queued so far has been written or lost; a
    // line already begun is always completed, so that whatever is written
    // next starts on a line of its own.
    void finishEvents();

    // The label of the writer queue.
    static constexpr const char* writerLabel = "org.qiral.lumetra.window-events";
    // Longest command text kept without a line feed, and one read's size.
    static constexpr size_t readSize = 128;

private:
    int input_;
    std::string pending_;             // command text not yet ended by a line feed
    bool skippingLine_ = false;       // dropping the rest of an over-long line
    std::binary_semaphore reportSlot_{1};  // one report queued or being written at most
    EventLineOutput output_;          // touched only on writer_
    SerialQueue writer_;              // last: drained before the members its work uses go
};

} // namespace lumetra
