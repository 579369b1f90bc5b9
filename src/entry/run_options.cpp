// The start-up checks of the --run mode that need the package, the device
// list and the environment, in their fixed order around the driver's steps.
#include "entry/run_options.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "entry/pair_key_environment.h"

#include <utility>

namespace lumetra {

namespace {

void runStep(const std::function<void(const RunOptions&)>& step, const RunOptions& options) {
    if (step) {
        step(options);
    }
}

// Output A, then output B when given, picked from `list`; unless allowed, no
// device may be busy or the system default.
std::vector<OutputDevice> chooseOutputs(const RunOptions& options, const std::vector<OutputDevice>& list) {
    const std::optional<std::string> a = options.option("--a");
    require(a.has_value(), [] {
        return uiText("請用--a指定A輸出。可先用--devices查詢。", "Name output A with --a. List outputs with --devices.");
    });
    std::vector<OutputDevice> chosen{OutputDevice::pick(*a, list)};
    if (const std::optional<std::string> b = options.option("--b")) {
        chosen.push_back(OutputDevice::pick(*b, list));
    }
    if (!options.allowDefault) {
        for (const OutputDevice& device : chosen) {
            require(!device.inUse && !device.isDefault, [] {
                return uiText("測試請選未被佔用的非預設裝置。",
                              "For a test, choose a device that is free and not the system default.");
            });
        }
    }
    return chosen;
}

// The two-machine preconditions and the key's strength; an empty or
// malformed key passes here and is refused by the pair link's key rules.
// Without a pair the key is not kept.
void checkPair(RunOptions& options, std::optional<SecretBytes> pairKey) {
    if (!options.paired()) {
        return;
    }
    options.pairKey = std::move(pairKey);
    const bool oneRole = !(options.primary && options.standby);
    require(oneRole && options.startUTC.has_value() && options.pairKey.has_value() && options.devices.size() == 1 &&
                !options.cut.has_value(),
            [] {
                return uiText("雙機需要單一輸出、共用起播UTC與QIRAL_SHOW_PAIR_KEY。",
                              "Two-machine playback needs one output, a shared start time and QIRAL_SHOW_PAIR_KEY.");
            });
    refuseWeakPairKey(options.pairKey->view());
}

// The package as loaded must be the one the caller verified.
void checkPackageID(const RunOptions& options) {
    require(!options.packageID || *options.packageID == options.timeline.packageID, [] {
        return uiText("演出包在檢查之後變更了（ID不同）。請重新開啟演出包。",
                      "The show package changed after it was checked (its ID differs). Open the package again.");
    });
}

} // namespace

RunOptions parseRunOptions(const std::vector<std::string>& arguments, const RunStartSteps& steps,
                           const RunOptionSources& sources) {
    // Out of the environment at once, before anything can fail or wait.
    std::optional<SecretBytes> pairKey = sources.takePairKey(arguments);
    RunOptions options = parseRunCommandLine(arguments);
    runStep(steps.beforeLoading, options);
    options.timeline = sources.loadTimeline(options.package);
    checkPackageID(options);
    runStep(steps.afterLoading, options);
    const std::vector<OutputDevice> list = sources.listOutputs();
    options.devices = chooseOutputs(options, list);
    runStep(steps.afterOutputs, options);
    require(options.clockOffset >= -1 && options.clockOffset <= 1, [] {
        return uiText("雙機時鐘差須在±1秒內。", "The clock offset between the two machines must be within ±1 s.");
    });
    checkPair(options, std::move(pairKey));
    return options;
}

} // namespace lumetra
