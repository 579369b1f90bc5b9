#pragma once

namespace lumetra {

// Chooses the interface language of this process once, as every entry
// point does: QIRAL_SHOW_LANG when it is set, else the stored
// "showLanguage" preference (ShowLanguage::englishChosenBy).
void chooseShowLanguage();

} // namespace lumetra
