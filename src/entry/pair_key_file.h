#pragma once

#include "entry/secret_bytes.h"

#include <filesystem>
#include <string>

namespace lumetra {

// The environment variable naming a file that holds the shared pair key, for
// a player started by a service: the key stays in a file only its owner can
// read, never in a unit, a settings file or on a command line.
inline constexpr const char* pairKeyFileVariable = "QIRAL_SHOW_PAIR_KEY_FILE";

// The key in the file at `path`: its one line without the line end, in the
// one wiped copy. Throws a ShowError unless the file is a regular file of
// this user that no group or other user may read or write, of at most 4 KiB
// and one line.
[[nodiscard]] SecretBytes readPairKeyFile(const std::filesystem::path& path);

// The key on the descriptor numbered by `number` (decimal, above 2): read
// to its end (at most 4 KiB, one line, waiting no more than two seconds for
// it), then closed. Throws a ShowError that names the descriptor.
[[nodiscard]] SecretBytes readPairKeyDescriptor(const std::string& number);

} // namespace lumetra
