#include "base/show_language.h"

#include "base/preferences.h"

#include <cstdlib>
#include <cstring>

namespace lumetra::ShowLanguage {

bool english() {
    if (const char* value = std::getenv(environmentVariable)) {
        return std::strcmp(value, "en") == 0;
    }
    const auto stored = Preferences::text(preferenceKey);
    return stored && *stored == "en";
}

} // namespace lumetra::ShowLanguage
