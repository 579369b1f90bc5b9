#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// One message between the machines of a pair: the primary's heartbeat or
// stop pulse, or the standby's reply. Travels as compact JSON whose keys are
// the field names; absent optionals are left out of the object.
struct PairPulse {
    int64_t version = 1;           // datagram format version
    std::string package;           // the sender's package identity
    double startUTC = 0;           // the shared start, seconds since 1970 UTC
    int64_t startFrame = 0;        // the show frame the run begins at
    int64_t frame = 0;             // heartbeat: position; stop: where it stops; reply: begin or takeover frame
    uint64_t sequence = 0;         // the sender's counter, the first datagram carries 1
    std::optional<int64_t> revision;  // the sender's protocol revision; absent = 1
    std::optional<bool> stopping;     // stop pulse: the primary stops normally
    std::optional<std::string> role;  // reply: "standby"
    std::optional<std::string> state; // reply: the standby's state
    std::optional<int64_t> content;   // heartbeat: the frame the primary's first output sounds
    std::optional<int64_t> host;      // heartbeat: the primary's position at the host clock
    std::optional<std::string> run;   // revision 6: the primary's run identity (read only to name the revision)
    std::optional<std::string> primaryRun;  // the primary's fresh identity of this run, 32 lowercase hex digits
    std::optional<std::string> challenge;   // the standby's fresh value; a heartbeat carries the latest it heard
    std::optional<uint64_t> answers;        // reply: the newest primary sequence number the standby has read
    std::optional<std::string> reply;       // heartbeat, stop: where the primary reads replies, "IPv4:port"

    bool operator==(const PairPulse&) const = default;
};

// The compact JSON body of `pulse`; none when it cannot be encoded (text
// that is not UTF-8).
[[nodiscard]] std::optional<std::string> encodePairPulse(const PairPulse& pulse);

// The pulse in `body`; none for text that is not a JSON object, a missing
// required key or a value of the wrong type. Unknown keys are ignored; a
// null optional counts as absent. A `run`, `primaryRun` or `challenge` that
// is not 32 lowercase hex digits fails like a wrong type.
[[nodiscard]] std::optional<PairPulse> decodePairPulse(std::string_view body);

} // namespace lumetra
