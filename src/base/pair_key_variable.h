#pragma once

namespace lumetra {

// The environment variable that carries the shared pair key; the key is
// never taken from the command line and never printed. The operator window
// hands the key to the player it starts in this variable, and the player
// takes it out of its environment.
inline constexpr const char* pairKeyVariable = "QIRAL_SHOW_PAIR_KEY";

} // namespace lumetra
