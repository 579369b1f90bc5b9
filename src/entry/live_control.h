#pragma once

#include "base/serial_queue.h"
#include "entry/event_line_output.h"
#include "entry/live_command_text.h"
#include "entry/stage_event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace lumetra {

class LiveControlSocket;
class OperatorNotices;
struct RunOptions;

// The player's side of the live-control channel to the operator window:
// event lines out (one compact JSON StageEvent per line) and the commands
// "stop" and "switch" in, one per line. Neither direction ever waits, so a
// controller that stops reading or writing cannot stall the show.
//
// The controller is first the window that started the player, on its
// standard streams. Once the show plays, that window going away (the end of
// standard input) no longer stops it: the show plays on, and a window
// started again takes control on the live-control socket
// ($XDG_RUNTIME_DIR/lumetra/live-<pid>.sock), one controller at a time. Every
// event line goes through one writer to standard output and to the socket's
// controller alike; operator notices go to the socket as well.
//
// publish and apply are called from the driver's loop thread only; lines
// are written in order on the writer queue.
class StagePipe {
public:
    enum class Command {
        none,        // go on
        stop,        // a "stop" line arrived
        inputClosed, // the parent closed its end before the show played: stop as well
    };

    // Makes `input` non-blocking. The descriptors stay open and owned by the
    // caller; tests pass pipes, the player its standard streams.
    explicit StagePipe(int input = STDIN_FILENO, int output = STDOUT_FILENO);
    // The player's own: refuses a standard input that can carry no command
    // (/dev/null, a file, a closed descriptor), since a show that nobody can
    // stop from the window must not start as if one could.
    [[nodiscard]] static std::unique_ptr<StagePipe> forStandardStreams();
    // Writes what is still queued (without waiting for the reader), closes
    // the socket's controller and removes the socket.
    ~StagePipe();
    StagePipe(const StagePipe&) = delete;
    StagePipe& operator=(const StagePipe&) = delete;

    // Queues the event's line for every controller and returns at once. A
    // report is dropped while an earlier report is still queued or being
    // written, or while the reader has no room; other events are always
    // queued, and a reader without room gets them (up to a bound) before
    // any later report.
    void publish(StageEvent event);

    // Reads what command text is available (one read of at most 128 bytes
    // per controller), takes a window that connects to the socket, and obeys
    // the commands: "switch" calls run.switchOutput(), and a refusal goes
    // back as an error event. `showFrame` is the run's position, recorded
    // when a controller goes away.
    template <typename Run>
    Command apply(Run& run, int64_t showFrame = 0) {
        return applyCommands([&run] { (void)run.switchOutput(); }, showFrame);
    }
    // The same with the switch as a callable, which may throw.
    // Every line but "switch" is refused there as an unknown command.
    Command applyCommands(const std::function<void()>& switchOutput, int64_t showFrame = 0);
    // The same for every command: `obeyCommand` gets each one (an unknown
    // line as Kind::unknown); what it throws goes back as an error event.
    Command applyCommands(const std::function<void(const ShowCommand&)>& obeyCommand, int64_t showFrame = 0);

    // The run plays: from now on the end of standard input lets the show
    // play on, and the socket is offered with `attachment` as its first line.
    // Notices go through `notices`, which must outlive the calls of apply;
    // when no socket can be offered, a notice says why.
    void beginPlaying(const StageAttachment& attachment, OperatorNotices& notices);
    [[nodiscard]] bool playing() const { return notices_ != nullptr; }

    // Waits up to `seconds` for command text, a controller leaving or a
    // window connecting, so that a loop with nothing else due sleeps here
    // and still obeys a command at once.
    void waitForCommand(double seconds) const;

    // Returns when every event queued so far has been written or lost; a
    // line already begun is always completed, so that whatever is written
    // next starts on a line of its own.
    void finishEvents();

    // The run ends: no window may attach any more, and the socket's
    // controller gets the ending as its last line (waiting a moment for a
    // slow reader) before it is closed. Once only; later calls do nothing.
    void end(const StageEnding& ending);
    // True once a "stop" line came from any controller.
    [[nodiscard]] bool stopCommanded() const { return stopCommanded_; }

    // What the summary records of the channel.
    struct Record {
        std::optional<int64_t> inputEndedAtFrame;  // the starting window left while the show played
        bool socketOffered = false;
        int64_t attachedWindows = 0;
        std::vector<int64_t> windowsLeftAtFrames;  // socket controllers that went away without "stop"
        int64_t refusedOtherUsers = 0;
        int64_t refusedWhileControlled = 0;
    };
    [[nodiscard]] const Record& record() const { return record_; }

    // The label of the writer queue.
    static constexpr const char* writerLabel = "org.qiral.lumetra.window-events";
    // Longest command text kept without a line feed, and one read's size.
    static constexpr size_t readSize = LiveCommandText::lineLimit;

    // Texts of the channel.
    [[nodiscard]] static std::string windowLeftNotice();
    [[nodiscard]] static std::string windowAttachedNotice();
    [[nodiscard]] static std::string leftBeforePlayingMessage();
    [[nodiscard]] static std::string anotherControllerMessage();
    [[nodiscard]] static std::string refusedUserNotice(int64_t uid);

private:
    // One read from a controller's descriptor, obeyed; true on "stop".
    // `ended` is set when its end of the connection is closed.
    bool readCommands(int descriptor, LiveCommandText& text,
                      const std::function<void(const ShowCommand&)>& obeyCommand,
                      bool& ended);
    void acceptWindows();
    void controllerLeft(int64_t showFrame);
    // The sinks, touched only on writer_.
    void writeLine(const std::string& line, bool isReport, bool socketOnly);

    int input_;
    bool inputOpen_ = true;
    LiveCommandText inputText_;
    OperatorNotices* notices_ = nullptr;  // set once the run plays
    std::unique_ptr<LiveControlSocket> socket_;
    int controller_ = -1;                 // the socket's controller, read on the loop thread
    LiveCommandText controllerText_;
    std::string attachedLine_;            // the socket controller's first line
    bool ended_ = false;
    bool stopCommanded_ = false;
    Record record_;

    std::binary_semaphore reportSlot_{1};  // one report queued or being written at most
    EventLineOutput output_;               // standard output; touched only on writer_
    std::unique_ptr<EventLineOutput> socketOutput_;  // the socket's controller; touched only on writer_
    SerialQueue writer_;                   // last: drained before the members its work uses go
};

// The first line a window attaching on the socket reads.
[[nodiscard]] StageAttachment stageAttachment(const RunOptions& options);

} // namespace lumetra
