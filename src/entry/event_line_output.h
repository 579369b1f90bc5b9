#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// Writes event lines to a descriptor without ever waiting for its reader.
// A line the reader has no room for now is lost whole; a line that only
// partly fits keeps its rest, and the rest goes out before any later line,
// so the reader never sees two lines mixed. Used from one thread at a time.
class EventLineOutput {
public:
    explicit EventLineOutput(int descriptor) : descriptor_(descriptor) {}

    void write(std::string_view line);
    // Waits at most `limit` for the rest of a partly written line.
    void finish(std::chrono::milliseconds limit);

    // Bytes of a partly written line still to go.
    [[nodiscard]] size_t unfinishedBytes() const { return unfinished_.size(); }

private:
    // Writes what the descriptor takes, waiting at most `waitMilliseconds`
    // for room each time; the bytes written, or none when the reader is gone.
    std::optional<size_t> writeAvailable(std::string_view bytes, int waitMilliseconds);

    int descriptor_;
    std::string unfinished_;
};

} // namespace lumetra
