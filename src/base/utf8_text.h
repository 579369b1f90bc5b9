#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// `bytes` as well-formed UTF-8: every ill-formed sequence (each maximal
// subpart of one) becomes U+FFFD, the replacement character.
[[nodiscard]] std::string utf8WithReplacement(std::string_view bytes);

} // namespace lumetra
