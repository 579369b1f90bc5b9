#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// Writes event lines to a descriptor without ever waiting for its reader.
// A line that only partly fits keeps its rest, and the rest goes out before
// any later line, so the reader never sees two lines mixed. A line the
// reader has no room for now is lost when it may be (a status report: the
// next one says more), and otherwise kept, in order and up to a bound, and
// written before any later line. Used from one thread at a time.
class EventLineOutput {
public:
    // Whether a line may be lost while the reader is behind.
    enum class Delivery { droppable, kept };
    // A pipe or terminal is written with write(2); a socket with send(2),
    // which never waits and never raises SIGPIPE.
    enum class Transport { stream, socket };

    explicit EventLineOutput(int descriptor, Transport transport = Transport::stream)
        : descriptor_(descriptor), transport_(transport) {}

    void write(std::string_view line, Delivery delivery);
    // Waits at most `limit` for the kept lines and the rest of a partly
    // written line. On a stream, a line already begun is then completed
    // whatever the wait, so that what follows on the descriptor starts on a
    // line of its own; kept lines not yet begun stay kept. A socket is
    // closed after it, so nothing is waited for beyond `limit`.
    void finish(std::chrono::milliseconds limit);

    // Whole lines kept for a reader that had no room.
    [[nodiscard]] size_t keptLines() const { return kept_.size(); }
    // The reader has gone (a write failed for good); nothing is kept since.
    [[nodiscard]] bool readerHasGone() const { return gone_; }
    [[nodiscard]] int descriptor() const { return descriptor_; }

    // The most lines kept for a slow reader; beyond it a new line is lost.
    static constexpr size_t keptLineLimit = 64;

private:
    // Writes what the descriptor takes, waiting at most `waitMilliseconds`
    // (-1: without limit) for room each time; the bytes written, or none
    // when the reader is gone.
    std::optional<size_t> writeAvailable(std::string_view bytes, int waitMilliseconds);
    // Sends the rest of a partly written line, then the kept lines; true
    // when nothing is left waiting for the reader.
    bool catchUp(int waitMilliseconds);
    // Forgets everything waiting: the reader has gone.
    void readerGone();

    int descriptor_;
    Transport transport_;
    bool gone_ = false;
    std::string unfinished_;
    std::deque<std::string> kept_;
};

} // namespace lumetra
