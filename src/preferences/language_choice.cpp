#include "preferences/language_choice.h"

#include "base/show_language.h"
#include "preferences/preferences.h"

#include <cstdlib>

namespace lumetra {

void chooseShowLanguage() {
    const char* environment = std::getenv(ShowLanguage::environmentVariable);
    // The store is read only when the environment does not decide.
    ShowLanguage::use(ShowLanguage::englishChosenBy(
        environment, environment != nullptr ? std::nullopt : Preferences::text(ShowLanguage::preferenceKey)));
}

} // namespace lumetra
