// The start-up checks of the --run mode that need the package, the device
// list and the environment, in their fixed order around the driver's steps.
#include "entry/run_options.h"

#include "base/require.h"
#include "base/ui_text.h"

#include <cmath>
#include <cstdlib>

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

// The two-machine preconditions; an empty key passes here and is refused by
// the pair link's key rules.
void checkPair(RunOptions& options, const RunOptionSources& sources) {
    if (!options.paired()) {
        return;
    }
    options.pairKey = sources.environment(pairKeyVariable);
    const bool oneRole = !(options.primary && options.standby);
    require(oneRole && options.startUTC.has_value() && options.pairKey.has_value() && options.devices.size() == 1 &&
                !options.cut.has_value(),
            [] {
                return uiText("雙機需要單一輸出、共用起播UTC與QIRAL_SHOW_PAIR_KEY。",
                              "Two-machine playback needs one output, a shared start time and QIRAL_SHOW_PAIR_KEY.");
            });
}

} // namespace

std::optional<std::string> RunOptionSources::defaultEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

RunOptions parseRunOptions(const std::vector<std::string>& arguments, const RunStartSteps& steps,
                           const RunOptionSources& sources) {
    RunOptions options = parseRunCommandLine(arguments);
    runStep(steps.beforeLoading, options);
    options.timeline = sources.loadTimeline(options.package);
    runStep(steps.afterLoading, options);
    const std::vector<OutputDevice> list = sources.listOutputs();
    options.devices = chooseOutputs(options, list);
    runStep(steps.afterOutputs, options);
    require(options.clockOffset >= -1 && options.clockOffset <= 1, [] {
        return uiText("雙機時鐘差須在±1秒內。", "The clock offset between the two machines must be within ±1 s.");
    });
    checkPair(options, sources);
    return options;
}

} // namespace lumetra
