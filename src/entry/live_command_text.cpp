#include "entry/live_command_text.h"

#include "base/utf8_text.h"

namespace lumetra {

bool LiveCommandText::obey(std::string_view bytes, const std::function<void()>& switchOutput) {
    return obey(bytes, "", [&](const ShowCommand& command) {
        if (command.kind == ShowCommand::Kind::switchOutput) {
            switchOutput();
        }
    });
}

bool LiveCommandText::obey(std::string_view bytes, const std::string& source,
                           const std::function<void(const ShowCommand&)>& obeyCommand) {
    if (skippingLine_) {
        // The tail of a line already dropped as over-long is no command.
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            return false;
        }
        bytes.remove_prefix(end + 1);
        skippingLine_ = false;
    }
    pending_ += utf8WithReplacement(bytes);
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        const ShowCommand command = parseCommandLine(line, source);
        if (command.kind == ShowCommand::Kind::stop) {
            return true;
        }
        obeyCommand(command);
    }
    if (pending_.size() > lineLimit) {
        pending_.clear();  // an over-long line is dropped, up to its line feed
        skippingLine_ = true;
    }
    return false;
}

} // namespace lumetra
