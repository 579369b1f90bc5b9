#include "entry/lumetra_main.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "base/write_all.h"
#include "entry/command_modes.h"
#include "entry/run_driver.h"
#include "entry/run_options.h"
#include "entry/usage_text.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <string_view>
#include <unistd.h>

namespace lumetra::LumetraMain {

namespace {

// The one failure path of the command-line modes: prefix, description and a
// line feed in a single write on standard error, then status 1. The operator
// window recognises a failed child by the prefix.
int failWith(const std::exception& error) {
    const std::string line = uiText("失敗：", "Failed: ") + error.what() + "\n";
    writeAll(STDERR_FILENO, line);
    return 1;
}

} // namespace

void run(const std::vector<std::string>& arguments) {
    RunDriver driver;
    driver.play(parseRunOptions(arguments, driver.startSteps()));
}

int main(int argc, char** argv, WindowFace window) {
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::string_view mode = arguments.empty() ? std::string_view() : std::string_view(arguments[0]);
    if (mode != "--devices" && mode != "--probe" && mode != "--run" && mode != "--help" && mode != "--version" &&
        mode != "--timecode") {
        return window(argc, argv);
    }

    try {
        if (mode == "--help") {
            writeAll(STDOUT_FILENO, usageText());
        } else if (mode == "--version") {
            writeAll(STDOUT_FILENO, versionLine());
        } else if (mode == "--devices") {
            writeAll(STDOUT_FILENO, deviceLines());
        } else if (mode == "--probe") {
            require(arguments.size() >= 2, uiText("用法：--probe <Show包>", "Usage: --probe <show package>"));
            const ProbeOutput probe = probePackage(arguments[1]);
            writeAll(STDOUT_FILENO, probe.line);
            writeAll(STDERR_FILENO, probe.notices);
        } else if (mode == "--timecode") {
            require(arguments.size() >= 2, uiText("用法：--timecode <Show包>", "Usage: --timecode <show package>"));
            writeAll(STDOUT_FILENO, timecodeLines(arguments[1]));
        } else {
            run(arguments);
        }
    } catch (const std::exception& error) {
        return failWith(error);
    }
    return 0;
}

} // namespace lumetra::LumetraMain
