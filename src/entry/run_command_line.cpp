// The grammar of the --run command line and the checks that need nothing
// but its text.
#include "entry/run_options.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "engine/playback_run.h"
#include "entry/option_numbers.h"
#include "entry/osc/osc_control.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace lumetra {

namespace {

constexpr std::array<std::string_view, 5> flagOptions{"--live-control", "--allow-default", "--require-takeover",
                                                     "--failover", "--midi-in"};
constexpr std::array<std::string_view, 18> valueOptions{
    "--a",     "--b",         "--from",         "--seconds", "--mode",    "--gain",
    "--capture", "--cut",     "--start-utc",    "--clock-offset", "--primary", "--standby",
    "--package-id", "--pair-key-fd", "--ltc-level", "--osc", "--osc-allow", "--midi-map"};
// A package ID as --probe prints it: the SHA-256 of show.json in lower-case
// hexadecimal.
constexpr size_t packageIDDigits = 64;

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view key) {
    return std::find(set.begin(), set.end(), key) != set.end();
}

// Fills the option store from position 2 on; the first problem throws.
std::map<std::string, std::string> readOptionStore(const std::vector<std::string>& arguments) {
    // Positions 0 and 1 are skipped because the caller reads the package path from position 1.
    std::map<std::string, std::string> store;
    size_t at = 2;
    while (at < arguments.size()) {
        const std::string& key = arguments[at];
        // Checked before anything is stored, since emplace would otherwise keep the first value
        // and silently drop the second.
        require(!store.contains(key), [&] { return uiText("參數重複：" + key, "Repeated option: " + key); });
        if (contains(flagOptions, key)) {
            // The empty text only marks the flag as present; a value option can't store an empty
            // one.
            store.emplace(key, "");
            at += 1;
            continue;
        }
        require(contains(valueOptions, key), [&] { return uiText("無法辨識參數：" + key, "Unknown option: " + key); });
        // A following option is not taken as a value: "--a --b X" reports that --a needs one. A
        // single dash is allowed, so "--gain -36" works. The bounds test has to come first, as it
        // guards the two reads after it.
        const bool hasValue = at + 1 < arguments.size() && !arguments[at + 1].empty() &&
                              !arguments[at + 1].starts_with("--");
        require(hasValue, [&] { return uiText(key + "缺少設定值。", key + " needs a value."); });
        store.emplace(key, arguments[at + 1]);
        at += 2;
    }
    return store;
}

} // namespace

std::optional<std::string> RunOptions::option(const std::string& key) const {
    const auto found = store.find(key);
    if (found == store.end()) {
        return std::nullopt;
    }
    return found->second;
}

// An absent option gives none, but one that is present and unreadable throws, so callers can apply
// a default without hiding a typing error.
std::optional<double> RunOptions::number(const std::string& key) const {
    const std::optional<std::string> text = option(key);
    if (!text) {
        return std::nullopt;
    }
    const std::optional<double> value = floatingNumber(*text);
    // The finite test is needed because floatingNumber accepts "inf" and "nan".
    require(value.has_value() && std::isfinite(*value),
            [&] { return uiText(key + "需要有效數字。", key + " needs a finite number."); });
    return value;
}

// Adds the clock offset to the requested start: 1000 with an offset of 0.25 gives 1000.25. Without
// --start-utc the offset has no effect here.
std::optional<double> RunOptions::startAtUnixTime() const {
    if (!startUTC) {
        return std::nullopt;
    }
    return *startUTC + clockOffset;
}

RunOptions parseRunCommandLine(const std::vector<std::string>& arguments) {
    require(arguments.size() >= 2, [] {
        return uiText("用法：--run <Show包> --a <裝置> [--b <裝置> --cut <秒>] [--mode patch|monitor]",
                      "Usage: --run <show package> --a <device> [--b <device> --cut <seconds>] [--mode "
                      "patch|monitor]");
    });
    RunOptions options;
    options.store = readOptionStore(arguments);
    options.package = std::filesystem::absolute(arguments[1]);

    options.mode = options.option("--mode").value_or("monitor");
    require(routeModeFromID(options.mode).has_value(),
            [] { return uiText("--mode只接受patch或monitor。", "--mode must be patch or monitor."); });

    const std::optional<int64_t> from = decimalInteger(options.option("--from").value_or("0"));
    require(from.has_value(),
            [] { return uiText("--from需要整數sample位置。", "--from needs an integer sample position."); });
    options.from = *from;

    options.packageID = options.option("--package-id");
    require(!options.packageID ||
                (options.packageID->size() == packageIDDigits &&
                 options.packageID->find_first_not_of("0123456789abcdef") == std::string::npos),
            [] {
                return uiText("--package-id需要64個小寫十六進位字元。",
                              "--package-id needs 64 lower-case hexadecimal digits.");
            });

    options.seconds = options.number("--seconds");
    options.cut = options.number("--cut");
    options.startUTC = options.number("--start-utc");
    options.clockOffset = options.number("--clock-offset").value_or(0);
    options.gainDB = options.number("--gain").value_or(-36);
    options.timecodeLevelDB = options.number("--ltc-level").value_or(PlaybackRun::defaultTimecodeLevelDB);

    require(!options.seconds || *options.seconds > 0,
            [] { return uiText("--seconds須大於0。", "--seconds must be positive."); });
    require(!options.cut || (*options.cut >= 0 && options.option("--b").has_value()),
            [] { return uiText("--cut需要B輸出及非負秒數。", "--cut needs output B and a nonnegative time."); });

    if (const auto capture = options.option("--capture")) {
        options.capture = std::filesystem::path(*capture);
    }
    options.liveControl = options.option("--live-control").has_value();
    options.allowDefault = options.option("--allow-default").has_value();
    options.requireTakeover = options.option("--require-takeover").has_value();
    options.failover = options.option("--failover").has_value();
    require(!options.failover || options.option("--b").has_value(),
            [] { return uiText("--failover需要B輸出。", "--failover needs output B."); });
    options.primary = options.option("--primary");
    options.standby = options.option("--standby");
    options.osc = options.option("--osc");
    require(!options.osc || OscControl::validAddress(*options.osc), [] {
        return uiText("--osc需要IPv4位址:埠，例如127.0.0.1:9000。", "--osc needs an IPv4 address:port such as 127.0.0.1:9000.");
    });
    if (const auto allowed = options.option("--osc-allow")) {
        require(options.osc.has_value(), [] { return uiText("--osc-allow需要--osc。", "--osc-allow needs --osc."); });
        for (size_t from = 0; from <= allowed->size();) {
            const size_t comma = std::min(allowed->find(',', from), allowed->size());
            options.oscAllow.push_back(allowed->substr(from, comma - from));
            from = comma + 1;
        }
    }
    options.midiIn = options.option("--midi-in").has_value();
    if (const auto map = options.option("--midi-map")) {
        require(options.midiIn, [] { return uiText("--midi-map需要--midi-in。", "--midi-map needs --midi-in."); });
        options.midiMap = std::filesystem::absolute(*map);
    }
    return options;
}

} // namespace lumetra
