#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// A primary chooses a fresh run identity for every run and puts it in every
// pulse, so that pulses recorded in an earlier attempt (with the same key,
// package and start time) never count in a later one.
inline constexpr size_t pairRunIdentityDigits = 32;

// 128 random bits from the system's secure generator, as 32 lowercase hex
// digits. Throws ShowError when the generator fails.
[[nodiscard]] std::string newPairRunIdentity();

// Whether `text` has the form of a run identity.
[[nodiscard]] bool isPairRunIdentity(std::string_view text);

} // namespace lumetra
