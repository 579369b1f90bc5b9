#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumetra {

// The environment variable naming a file that holds the shared pair key, for
// a player started by a service: the key stays in a file only its owner can
// read, never in a unit, a settings file or on a command line.
inline constexpr const char* pairKeyFileVariable = "QIRAL_SHOW_PAIR_KEY_FILE";

// The pair key the environment gives: QIRAL_SHOW_PAIR_KEY when it is set
// (even empty; it wins, as the operator window sets it for its child),
// otherwise the key in the file QIRAL_SHOW_PAIR_KEY_FILE names, otherwise
// none. `environment` returns a variable's value, none when it is not set.
[[nodiscard]] std::optional<std::string> pairKeyFromEnvironment(
    const std::function<std::optional<std::string>(const char* name)>& environment);

// The key in the file at `path`: its one line without the line end. Throws a
// ShowError unless the file is a regular file of this user that no group or
// other user may read or write, of at most 4 KiB and one line.
[[nodiscard]] std::string readPairKeyFile(const std::filesystem::path& path);

} // namespace lumetra
