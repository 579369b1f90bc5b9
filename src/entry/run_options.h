#pragma once

#include "engine/platform/output_device.h"
#include "engine/route_mode.h"
#include "entry/pair_key_environment.h"
#include "entry/secret_bytes.h"
#include "package/playback_timeline.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

// The --run command line, parsed and checked, with everything the run
// driver hands on to the playback run and the pair link.
struct RunOptions {
    // The option store: option text → value text; flags hold the empty text.
    std::map<std::string, std::string> store;

    std::filesystem::path package;   // position 1, made absolute
    std::string mode = "monitor";    // the route mode's raw value, checked: "monitor" or "patch"
    int64_t from = 0;                // show frame the playback starts at
    std::optional<double> seconds;   // test length in seconds of show time
    std::optional<double> cut;       // A→B switch this long after --from
    std::optional<double> startUTC;  // shared start, seconds since 1970 UTC
    double clockOffset = 0;          // added to --start-utc for this machine
    double gainDB = -36;
    double timecodeLevelDB = -18;    // peak of the LTC ports, dBFS (the run checks −30 … −3)
    std::optional<std::filesystem::path> capture;
    bool liveControl = false;
    bool allowDefault = false;
    bool requireTakeover = false;
    bool failover = false;           // losing the audible output hands the show to the other one
    std::optional<std::string> primary;  // the standby's address (this machine is the primary)
    std::optional<std::string> standby;  // the standby's own address (this machine is the standby)
    std::optional<std::string> osc;      // OSC remote control on this IPv4 address:port
    std::vector<std::string> oscAllow;   // IPv4 senders OSC obeys; empty: the local machine
    bool midiIn = false;                 // offer a MIDI input port on the audio server
    std::optional<std::filesystem::path> midiMap;  // which messages move the show (else the standard map)
    std::optional<std::string> packageID;  // the package ID the package must still have (64 hex digits)

    // Filled by the start-up checks after the package and the device list.
    PlaybackTimeline timeline;
    std::vector<OutputDevice> devices;   // output A, then output B when given
    std::optional<SecretBytes> pairKey;  // --pair-key-fd, QIRAL_SHOW_PAIR_KEY or its file; only with a pair

    // The stored value text of `key`; none when not given (a flag: empty).
    [[nodiscard]] std::optional<std::string> option(const std::string& key) const;
    // The stored value as a finite 64-bit float; none when not given. A value
    // that does not convert throws "<key> needs a finite number.".
    [[nodiscard]] std::optional<double> number(const std::string& key) const;

    // Handed to the playback run: the route mode, and --start-utc plus the
    // clock offset.
    [[nodiscard]] RouteMode routeMode() const { return routeModeFromID(mode).value_or(RouteMode::monitor); }
    [[nodiscard]] std::optional<double> startAtUnixTime() const;
    // True when --primary or --standby was given.
    [[nodiscard]] bool paired() const { return primary.has_value() || standby.has_value(); }
    // Handed to the pair link: the address text, and whether this machine sends.
    [[nodiscard]] std::string pairEndpoint() const { return primary ? *primary : standby.value_or(""); }
    [[nodiscard]] bool pairSending() const { return primary.has_value(); }
    [[nodiscard]] bool isStandby() const { return standby.has_value(); }
};

// Where the checks get the package, the device list and the pair key;
// tests replace them.
struct RunOptionSources {
    std::function<PlaybackTimeline(const std::filesystem::path&)> loadTimeline = PlaybackTimeline::load;
    std::function<std::vector<OutputDevice>()> listOutputs = [] { return OutputDevice::outputs(); };
    // Takes the pair key for the command line (its descriptor, the
    // environment or the key file); none when no source is given.
    std::function<std::optional<SecretBytes>(const std::vector<std::string>&)> takePairKey = lumetra::takePairKey;
};

// The run driver's own steps between the checks, called in their place in
// the start-up order. Empty ones are skipped.
struct RunStartSteps {
    std::function<void(const RunOptions&)> beforeLoading;  // create the live-control writer
    std::function<void(const RunOptions&)> afterLoading;   // announce that audio is being opened
    std::function<void(const RunOptions&)> afterOutputs;   // capture set-up, before the clock and pair checks
};

// Takes the pair key out of the environment first of all, whatever the
// command line; parses `arguments` ("--run" at position 0, the package path
// at 1) and runs every start-up check in its fixed order: the grammar, mode,
// start frame, package ID, numbers, test length and cut; then the package
// (with the ID it must have) and the device list with output A and B, the
// free-device rule, the clock offset, the pair rule and the key's strength.
// The key is kept only for a pair.
// The first failing check throws its ShowError; errors of package loading
// and device listing pass through unchanged.
[[nodiscard]] RunOptions parseRunOptions(const std::vector<std::string>& arguments,
                                         const RunStartSteps& steps = {}, const RunOptionSources& sources = {});

// Only the grammar and the checks that need nothing but the text (mode,
// start frame, package ID, numbers, test length, cut); nothing is loaded or
// listed.
[[nodiscard]] RunOptions parseRunCommandLine(const std::vector<std::string>& arguments);

} // namespace lumetra
