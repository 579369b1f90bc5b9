#include "base/ui_text.h"
#include "entry/command_modes.h"

#include <string>
#include <unistd.h>

namespace lumetra {

// The operator window comes with the window subsystem; until then this face
// explains itself and how to use the command-line player.
int startWindow(int, char**) {
    const std::string line =
        uiText("失敗：此版本尚未提供操作視窗。請使用 --devices、--probe <Show包> 或 --run。\n",
               "Failed: The operator window is not available in this build yet. Use --devices, "
               "--probe <show package> or --run.\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    return 1;
}

} // namespace lumetra
