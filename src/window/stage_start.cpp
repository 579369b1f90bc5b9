/*
 * Checks what the operator entered for a paired start and names the chosen outputs so that the
 * child player can tell them apart.
 */
#include "window/stage_start.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "window/spaces_and_tabs.h"

namespace lumetra {

PairSetup pairSetupForStart(PairRole role, double startUTC, double now, const std::string& pairKey,
                            const std::string& address) {
    const double ahead = startUTC - now;
    // Both limits are inclusive. With `now` at 1000.4, a start at 1005 leaves 4.6 seconds and is
    // refused, while 1006 leaves 5.6 and passes.
    require(ahead >= 5 && ahead <= 900,
            uiText("開演時刻要在5秒到15分鐘之後，兩台填同一個。",
                   "The start time must be 5 seconds to 15 minutes away, the same on both machines."));
    require(PairSetup::validPairKey(pairKey),
            uiText("共用金鑰要64個十六進位字元：在一台按「產生」，再複製到另一台。",
                   "The shared key is 64 hexadecimal digits: press Generate on one machine and copy it to the other."));
    const std::string trimmed(trimSpacesAndTabs(address));
    require(!trimmed.empty(), uiText("請填備機位址，例如192.168.0.245:45000。",
                                     "Enter the standby address, for example 192.168.0.245:45000."));
    return PairSetup{role, trimmed, pairKey, startUTC};
}

std::vector<std::string> childDeviceNames(const std::vector<const OutputDevice*>& chosen,
                                          const std::vector<OutputDevice>& devices) {
    std::vector<std::string> names;
    for (const OutputDevice* device : chosen) {
        size_t alike = 0;
        for (const OutputDevice& other : devices) {
            alike += other.name == device->name ? 1 : 0;
        }
        // The count includes the device's own entry in `devices`, so a unique name counts 1. Two
        // outputs called "Line" with ids 41 and 57 count 2 each and become "id:41" and "id:57".
        names.push_back(alike > 1 ? "id:" + std::to_string(device->id) : device->name);
    }
    return names;
}

} // namespace lumetra
