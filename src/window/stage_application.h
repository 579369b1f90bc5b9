#pragma once

namespace lumetra::StageApplication {

// The operator window as the application: one window titled "QIRAL
// Lumetra" over a StageWindow. Returns the exit status. Without a display
// to open it on, fails with a clear message instead of aborting.
int run(int argc, char** argv);

} // namespace lumetra::StageApplication
