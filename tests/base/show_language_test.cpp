#include "base/require.h"
#include "base/show_language.h"
#include "base/ui_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lumetra {
namespace {

// The rule the entry points choose by, with the environment's value and the
// stored preference as they would find them.
TEST(ShowLanguageTest, EnvironmentDecidesBeforeThePreferenceAndOnlyExactEnMeansEnglish) {
    struct Case {
        const char* name;
        std::optional<std::string> environment;
        std::optional<std::string> stored;
        bool english;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, false},
        {"environment en", "en", std::nullopt, true},
        {"environment zh over stored en", "zh", "en", false},
        {"empty environment over stored en", "", "en", false},
        {"environment in capitals", "EN", "en", false},
        {"environment regional form", "en-US", std::nullopt, false},
        {"stored en", std::nullopt, "en", true},
        {"stored zh", std::nullopt, "zh", false},
        {"stored regional form", std::nullopt, "en-US", false},
        {"environment en over stored zh", "en", "zh", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShowLanguage::englishChosenBy(c.environment ? c.environment->c_str() : nullptr, c.stored),
                  c.english);
    }
}

// The language is a plain value of the process: what an entry point chose,
// whatever the environment says later.
TEST(ShowLanguageTest, HoldsTheChosenLanguageUntilChosenAgain) {
    EXPECT_FALSE(ShowLanguage::english()) << "Traditional Chinese until an entry point chooses";
    EXPECT_EQ(uiText("中文", "English"), "中文");
    ShowLanguage::use(true);
    ::setenv(ShowLanguage::environmentVariable, "zh", 1);
    EXPECT_TRUE(ShowLanguage::english());
    EXPECT_EQ(uiText("中文", "English"), "English");
    ::unsetenv(ShowLanguage::environmentVariable);
    ShowLanguage::use(false);
    EXPECT_EQ(uiText("中文", "English"), "中文");
}

TEST(RequireTest, ThrowsTheMessageOnlyWhenTheConditionFails) {
    EXPECT_NO_THROW(require(true, "unused"));
    try {
        require(false, "已停止");
        FAIL() << "require(false) returned";
    } catch (const ShowError& error) {
        EXPECT_EQ(error.message(), "已停止");
        EXPECT_STREQ(error.what(), "已停止");
    }

    int built = 0;
    // The message can also be given as a callable, which is to be invoked only on failure, so a
    // costly text costs nothing while the condition holds.
    require(true, [&] { ++built; return std::string("x"); });
    EXPECT_EQ(built, 0) << "the message of a passing check is never built";
}

} // namespace
} // namespace lumetra
