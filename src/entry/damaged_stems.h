#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lumetra {

class OperatorNotices;
class PlaybackRun;
class StagePipe;

// Tells the operator about stems the run found damaged: each one once, as a
// notice on standard error and, with live control, as an error event, both
// naming the file. Keeps the list for the summary and the final status.
class DamagedStems {
public:
    // Announces the stems found damaged since the last call.
    void check(PlaybackRun& run, OperatorNotices& notices, StagePipe* pipe);
    // Every damaged stem so far: its path below the package folder.
    [[nodiscard]] const std::vector<std::string>& files() const { return files_; }
    // Throws the run's failure when any stem was damaged: a show that lost
    // a stem is never reported as a success.
    void requireNone() const;

    // The operator's notice for one damaged stem.
    [[nodiscard]] static std::string notice(const std::string& media);

private:
    std::vector<std::string> files_;
};

} // namespace lumetra
