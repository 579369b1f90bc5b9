#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumetra {

// Option values as numbers, by the standard conversions of the C locale.

// A 64-bit signed decimal integer: an optional "+" or "-", then digits only.
// None for anything else, spaces included, or a value out of range.
[[nodiscard]] std::optional<int64_t> decimalInteger(std::string_view text);

// A 64-bit float as strtod reads it in the C locale (decimal or hexadecimal,
// sign, exponent, "inf", "nan"), with no leading white space and the whole
// text consumed. None when it does not convert; infinities and not-a-number
// do convert.
[[nodiscard]] std::optional<double> floatingNumber(std::string_view text);

} // namespace lumetra
