#include "support/audio_server.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra::testing {

void usePrivateServerWhenNoneIsNamed() {
    if (std::getenv("PIPEWIRE_RUNTIME_DIR") != nullptr || std::getenv("PIPEWIRE_REMOTE") != nullptr) {
        return;
    }
    const std::string dir = "/tmp/lumetra-audio-" + std::to_string(getuid());
    struct stat info{};
    if (stat((dir + "/pipewire-0").c_str(), &info) == 0) {
        setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
    }
}

} // namespace lumetra::testing
