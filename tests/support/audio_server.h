#pragma once

namespace lumetra::testing {

// Points this process and its children at the private audio server
// (scripts/audio-server) when no server was named in the environment.
void usePrivateServerWhenNoneIsNamed();

} // namespace lumetra::testing
