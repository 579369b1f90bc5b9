#pragma once

#include "entry/secret_bytes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// The option naming a descriptor the pair key can be read from once: how
// the operator window hands the key to the player it starts, so that the
// key is never in the player's environment.
inline constexpr const char* pairKeyDescriptorOption = "--pair-key-fd";

// Takes the pair key for a run with the command line `arguments`: from the
// descriptor --pair-key-fd names (read to its end once, then closed), else
// from this process's environment, else from the file
// QIRAL_SHOW_PAIR_KEY_FILE names (refused unless only its owner can reach
// it). An environment key is always copied once, overwritten where it lay
// (the block /proc/<pid>/environ shows, too) and the variable removed, so
// no child and no reader of the environment sees it again; an empty one
// counts as not set, so that it never hides the key file. While the process
// may hold a key it cannot be dumped or inspected by another process of the
// same user. None when no source is given.
[[nodiscard]] std::optional<SecretBytes> takePairKey(const std::vector<std::string>& arguments);

// The environment and key-file part of takePairKey alone.
[[nodiscard]] std::optional<SecretBytes> takePairKeyFromEnvironment();

// Refuses a key of 64 hexadecimal digits whose 32 bytes hold fewer than 16
// different values (an all-zero key among them): a key typed by hand or
// padded, not a generated one. Any other text is left to the pair link's
// key rules.
void refuseWeakPairKey(std::string_view pairKey);

} // namespace lumetra
