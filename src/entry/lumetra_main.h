#pragma once

#include <string>
#include <vector>

namespace lumetra::LumetraMain {

// The process entry: ignores SIGPIPE, then runs the command-line mode named
// by the first argument, or starts the operator window. Returns the exit
// status; a failed command-line mode has written its failure line.
int main(int argc, char** argv);

// The --run mode, with "--run" at position 0 of `arguments`.
void run(const std::vector<std::string>& arguments);

} // namespace lumetra::LumetraMain
