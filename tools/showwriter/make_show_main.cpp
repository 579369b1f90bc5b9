// lumetra-make-show: writes a show package for tests and demonstrations.
//   lumetra-make-show demo <dir>
//   lumetra-make-show <description.json> <dir>

#include "base/require.h"
#include "base/show_error.h"
#include "base/ui_text.h"
#include "preferences/language_choice.h"
#include "tools/showwriter/show_writer.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

namespace {

using namespace lumetra;
using namespace lumetra::showwriter;

// The word "demo" is reserved: a description file of that name has to be given as a path such as
// ./demo.
ShowSpec showFor(const std::string& source) {
    if (source == "demo") {
        return demoShow();
    }
    std::ifstream file(source);
    require(file.is_open(), [&] {
        return uiText("無法開啟描述檔「" + source + "」。", "Cannot open the description \"" + source + "\".");
    });
    return showSpecFromJSON(nlohmann::json::parse(file));
}

int run(int argc, char** argv) {
    require(argc == 3, uiText("用法：lumetra-make-show demo|<描述.json> <資料夾>",
                              "Usage: lumetra-make-show demo|<description.json> <folder>"));
    const std::filesystem::path dir = std::filesystem::absolute(argv[2]);
    // The description is read and converted before writeShow starts, so a parse error or an
    // unknown name leaves the target folder untouched.
    const nlohmann::json manifest = writeShow(dir, showFor(argv[1]));
    const nlohmann::json& setlist = manifest.at("setlist");
    // The last song's end is reported as the length of the show. An empty setlist has no last
    // element to ask, hence the 0.
    const int64_t frames = setlist.empty() ? 0 : setlist.back().at("endFrame").get<int64_t>();
    std::cout << dir.string() << "\n"
              << setlist.size() << (setlist.size() == 1 ? " song, " : " songs, ") << frames << " frames\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    lumetra::chooseShowLanguage();
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << lumetra::uiText("失敗：", "Failed: ") + error.what() + "\n" << std::flush;
        return 1;
    }
}
