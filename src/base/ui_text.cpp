/*
 * Copies the chosen text, so the result outlives both arguments.
 */
#include "base/ui_text.h"

#include "base/show_language.h"

namespace lumetra {

std::string uiText(std::string_view zh, std::string_view en) {
    return std::string(ShowLanguage::english() ? en : zh);
}

} // namespace lumetra
