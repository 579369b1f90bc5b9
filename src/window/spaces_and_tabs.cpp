/*
 * Narrows a view without copying, so the caller's characters must outlive the result.
 */
#include "window/spaces_and_tabs.h"

namespace lumetra {

std::string_view trimSpacesAndTabs(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace lumetra
