// Every text the window and the player can show is written in the sources as
// a string literal (the uiText pairs, the QML labels). None may name another
// platform: this product runs on Linux, on machines, through an audio server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace lumetra {
namespace {

struct Literal {
    std::string text;
    int line = 0;
};

// The double-quoted literals of a C++ or QML source, escapes kept as written.
// Comments are skipped so that a developer's note is not taken for a label.
std::vector<Literal> literals(const std::string& source) {
    std::vector<Literal> found;
    int line = 1;
    for (size_t at = 0; at < source.size(); ++at) {
        const char c = source[at];
        if (c == '\n') {
            ++line;
        } else if (source.compare(at, 2, "//") == 0) {
            at = source.find('\n', at) - 1;
        } else if (source.compare(at, 2, "/*") == 0) {
            const size_t end = source.find("*/", at + 2);
            for (size_t i = at; i < end; ++i) {
                line += source[i] == '\n' ? 1 : 0;
            }
            at = end + 1;
        } else if (c == '\'' && at + 2 < source.size()) {
            at += source[at + 1] == '\\' ? 3 : 2;  // a character literal such as '"'
        } else if (c == '"') {
            Literal literal{.text = {}, .line = line};
            for (++at; at < source.size() && source[at] != '"'; ++at) {
                if (source[at] == '\\') {
                    literal.text += source[at++];
                }
                literal.text += source[at];
            }
            found.push_back(std::move(literal));
        }
    }
    return found;
}

TEST(UserWordsTest, TheScannerFindsLiteralsAndSkipsComments) {
    const std::vector<Literal> found =
        literals("// \"Mac\" in a note\nuiText(\"本機\", \"This \\\"machine\\\"\"); /* \"Macs\" */ x('\"');\n\"b\"");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "本機");
    EXPECT_EQ(found[1].text, "This \\\"machine\\\"");
    EXPECT_EQ(found[2].text, "b");
    EXPECT_EQ(found[2].line, 3);
}

TEST(UserWordsTest, NoTextNamesAnotherPlatform) {
    const std::regex foreign(R"(\b(Macs?|macOS|Mac OS|Core ?Audio|Finder|Keychain Access)\b)");
    const std::filesystem::path root = LUMETRA_SOURCE_DIR;
    size_t scanned = 0;
    for (const char* folder : {"src", "tools"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h" && extension != ".qml") {
                continue;
            }
            std::ifstream file(entry.path());
            const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            for (const Literal& literal : literals(source)) {
                ++scanned;
                EXPECT_FALSE(std::regex_search(literal.text, foreign))
                    << entry.path().lexically_relative(root).string() << ":" << literal.line << ": " << literal.text;
            }
        }
    }
    EXPECT_GT(scanned, 500u) << "the sources were not found under " << root;
}

} // namespace
} // namespace lumetra
