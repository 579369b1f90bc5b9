#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumetra::testing {

// What a finished child process left behind.
struct ChildResult {
    int status = -1;      // exit status, or -1 when a signal ended it
    int signal = 0;       // the ending signal, 0 when it exited
    std::string out;      // everything it wrote to standard output
    std::string err;      // everything it wrote to standard error
};

// Runs the lumetra executable with `arguments`. `environment` entries are set
// (a value) or removed (nullopt) on top of this process's environment. With
// `closedOutput`, standard output is a pipe whose reading end is already
// closed.
ChildResult runLumetra(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::optional<std::string>>& environment = {},
                       bool closedOutput = false);

} // namespace lumetra::testing
