/*
 * Guards pw_init with a once_flag, so concurrent first callers wait for it.
 */
#include "engine/pipewire/pipewire_library.h"

#include <pipewire/pipewire.h>

#include <mutex>

namespace lumetra {

void initialisePipeWire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace lumetra
