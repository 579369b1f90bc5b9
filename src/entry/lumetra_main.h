#pragma once

#include <string>
#include <vector>

namespace lumetra::LumetraMain {

// The face the executable shows when no command-line mode is named: the
// operator window. Gets the process arguments, returns the exit status.
using WindowFace = int (*)(int argc, char** argv);

// The process entry: ignores SIGPIPE, then runs the command-line mode named
// by the first argument, or starts `window`. Returns the exit status; a
// failed command-line mode has written its failure line.
int main(int argc, char** argv, WindowFace window);

// The --run mode, with "--run" at position 0 of `arguments`.
void run(const std::vector<std::string>& arguments);

} // namespace lumetra::LumetraMain
