#pragma once

namespace lumetra {

// The cycle an output asks the audio server for. `standard` is long and
// cheap; `quick` is short, for an output that may have to take the show over
// from another at any moment: a device that goes away takes the last cycle
// it was handed with it, and the output taking over cannot change the cycle
// it was already handed, so the gap a failover leaves is about two cycles.
enum class OutputCycle { standard, quick };

} // namespace lumetra
