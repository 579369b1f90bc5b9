#pragma once

#include "entry/secret_bytes.h"

#include <optional>
#include <string_view>

namespace lumetra {

// Takes the pair key out of this process's environment: the value is copied
// once, overwritten where it lay (the block /proc/<pid>/environ shows, too)
// and the variable removed, so no child and no reader of the environment
// sees it again. When the variable is not set, the key is read from the
// file QIRAL_SHOW_PAIR_KEY_FILE names (refused unless only its owner can
// reach it). While the process may hold a key it cannot be dumped or
// inspected by another process of the same user. None when neither is set.
[[nodiscard]] std::optional<SecretBytes> takePairKeyFromEnvironment();

// Refuses a key of 64 hexadecimal digits whose 32 bytes hold fewer than 16
// different values (an all-zero key among them): a key typed by hand or
// padded, not a generated one. Any other text is left to the pair link's
// key rules.
void refuseWeakPairKey(std::string_view pairKey);

} // namespace lumetra
