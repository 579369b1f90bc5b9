#pragma once

#include "engine/platform/output_device.h"
#include "pair/pair_setup.h"

#include <string>
#include <vector>

namespace lumetra {

// The pairing settings of a start in `role` (not solo), after the checks in
// their order: the start time (`startUTC`, whole seconds since 1970) must
// lie 5 to 900 seconds after `now`, the pair key must be valid, the address
// must not be blank. The address is trimmed of spaces and tabs, the pair key
// is not.
// Throws a ShowError with the message of the first check that fails.
[[nodiscard]] PairSetup pairSetupForStart(PairRole role, double startUTC, double now, const std::string& pairKey,
                                          const std::string& address);

// The device texts the child player gets for the chosen outputs, in order:
// each device's name, or "id:" and its id where more than one device in
// `devices` carries that name.
[[nodiscard]] std::vector<std::string> childDeviceNames(const std::vector<const OutputDevice*>& chosen,
                                                        const std::vector<OutputDevice>& devices);

} // namespace lumetra
