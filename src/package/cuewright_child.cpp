#include "package/cuewright_child.h"

#include "base/require.h"
#include "base/ui_text.h"

#include <sys/stat.h>

#include <string_view>
#include <vector>

namespace lumetra::Cuewright {

namespace {

// Splits at every "/", keeping empty pieces.
std::vector<std::string_view> piecesOf(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            pieces.push_back(path.substr(start));
            return pieces;
        }
        pieces.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

bool isPlainName(std::string_view piece) { return !piece.empty() && piece != "." && piece != ".."; }

} // namespace

std::filesystem::path child(const std::string& path, const std::filesystem::path& root) {
    // Built only on failure: verification calls this for every media file.
    const auto relativeMessage = [&] {
        return uiText("請使用工作單內的相對路徑「" + path + "」。",
                      "Use a path relative to the worksheet: \"" + path + "\".");
    };
    require(!path.empty() && path.front() != '/', relativeMessage);
    const std::vector<std::string_view> pieces = piecesOf(path);
    for (const std::string_view piece : pieces) {
        require(isPlainName(piece), relativeMessage);
    }

    const std::filesystem::path url = (root / path).lexically_normal();

    // The root is free of links, so only the pieces below it can be one. A
    // piece that does not exist ends the walk: nothing below it exists either.
    std::filesystem::path prefix = root;
    for (const std::string_view piece : pieces) {
        prefix /= piece;
        struct stat status {};
        if (::lstat(prefix.c_str(), &status) != 0) {
            break;
        }
        require(!S_ISLNK(status.st_mode), [&] {
            return uiText("來源不接受符號連結「" + path + "」。",
                          "Sources cannot be symbolic links: \"" + path + "\".");
        });
    }
    return url;
}

} // namespace lumetra::Cuewright
