#pragma once

namespace lumetra {

// Initialises the PipeWire client library once per process; every PipeWire
// object of the platform is made after this call.
void initialisePipeWire();

} // namespace lumetra
