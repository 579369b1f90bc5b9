#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetra {

// The JSON summary a run prints when it ends on its own.
struct RunSummary {
    nlohmann::json playback;                  // the last report, in its JSON form
    std::vector<std::string> visitedSongs;
    std::optional<int64_t> cutShowFrame;             // written as null when absent
    std::optional<std::string> stoppedBy;     // "operator" or "primary"; left out when absent
    std::optional<nlohmann::json> capture;    // with --capture: one entry per output
    std::optional<nlohmann::json> pair;       // with a pair: the link's figures
    std::vector<std::string> damagedFiles;    // stems that went silent; left out when none
    // With live control: the show frame at which the operator window that
    // started the player went away while the show played on.
    std::optional<int64_t> operatorWindowLeftAtFrame;
    // With live control, when the socket was offered: windows that attached,
    // left, or were refused.
    std::optional<nlohmann::json> liveControlSocket;
    // With --osc: messages obeyed and refused (senders off the allow list,
    // messages that are no command).
    std::optional<nlohmann::json> osc;
    // With --midi-in: commands made, bounces counted once, messages dropped.
    std::optional<nlohmann::json> midi;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Pretty-printed with sorted keys, without a final line feed.
    [[nodiscard]] std::string text() const;
};

} // namespace lumetra
