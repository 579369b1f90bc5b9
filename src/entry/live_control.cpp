#include "entry/live_control.h"

#include "base/utf8_text.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include <fcntl.h>
#include <poll.h>

namespace lumetra {

namespace {

// How long the end of a run waits for a reader to take the rest of a line
// it has already started to read.
constexpr std::chrono::milliseconds unfinishedLineWait{500};

} // namespace

StagePipe::StagePipe(int input, int output) : input_(input), output_(output), writer_(writerLabel) {
    ::fcntl(input_, F_SETFL, O_NONBLOCK);
}

void StagePipe::publish(StageEvent event) {
    const bool isReport = event.report.has_value();
    if (isReport && !reportSlot_.try_acquire()) {
        return;
    }
    writer_.async([this, event = std::move(event), isReport] {
        std::string line;
        try {
            line = event.line();
        } catch (const std::exception&) {
            line.clear();  // a text that does not encode: nothing is written
        }
        if (!line.empty()) {
            // A report may give way to a slow reader; the next one says more.
            // Every other event is kept and goes out before the next report.
            output_.write(line, isReport ? EventLineOutput::Delivery::droppable : EventLineOutput::Delivery::kept);
        }
        if (isReport) {
            reportSlot_.release();
        }
    });
}

StagePipe::Command StagePipe::applyCommands(const std::function<void()>& switchOutput) {
    char bytes[readSize];
    const ssize_t count = ::read(input_, bytes, sizeof bytes);
    if (count == 0) {
        return Command::inputClosed;
    }
    if (count < 0) {
        return Command::none;
    }
    std::string_view text(bytes, size_t(count));
    if (skippingLine_) {
        // The tail of a line already dropped as over-long is no command.
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return Command::none;
        }
        text.remove_prefix(end + 1);
        skippingLine_ = false;
    }
    pending_ += utf8WithReplacement(text);
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line == "stop") {
            return Command::stop;
        }
        if (line == "switch") {
            try {
                switchOutput();
            } catch (const std::exception& error) {
                publish(StageEvent::failure(error.what()));
            }
        }
    }
    if (pending_.size() > readSize) {
        pending_.clear();  // an over-long line is dropped, up to its line feed
        skippingLine_ = true;
    }
    return Command::none;
}

void StagePipe::waitForCommand(double seconds) const {
    pollfd input{input_, POLLIN, 0};
    // A signal (the operator's stop) ends the wait early, as it should.
    (void)::poll(&input, 1, int(std::max(0.0, seconds) * 1000.0));
}

void StagePipe::finishEvents() {
    writer_.sync([this] { output_.finish(unfinishedLineWait); });
}

} // namespace lumetra
