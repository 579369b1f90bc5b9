#pragma once

#include <string_view>

namespace lumetra {

// `text` without the spaces and tabs at either end (the only blanks the
// window trims: an address the operator typed, a notice line of the player).
[[nodiscard]] std::string_view trimSpacesAndTabs(std::string_view text);

} // namespace lumetra
