#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// Picks the text of the interface language: the English one when
// ShowLanguage::english() holds, else the Traditional Chinese one. Both texts
// are built completely, placeholders filled, before the call.
[[nodiscard]] std::string uiText(std::string_view zh, std::string_view en);

} // namespace lumetra
