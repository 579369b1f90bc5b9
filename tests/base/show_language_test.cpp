/*
 * Checks how the interface language is chosen from an environment variable and a stored
 * preference, and how a failed requirement reports its message. The language tests share a fixture
 * that points the preference store at a folder named after the process id, puts both sources into
 * a known state and clears them after each test. The environment and the store are state of the
 * whole process, so a test has to set both before it asks for the language. The requirement test
 * needs none of this and stands alone.
 */
#include "base/preferences.h"
#include "base/require.h"
#include "base/show_language.h"
#include "base/ui_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lumetra {
namespace {

// Every case runs against a private preference store, never the user's.
class ShowLanguageTest : public ::testing::Test {
protected:
    // Runs once for the suite, so its tests share one folder and TearDown has to remove the stored
    // key between them.
    static void SetUpTestSuite() {
        const auto folder = std::filesystem::temp_directory_path() / ("lumetra-prefs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }

    void TearDown() override {
        ::unsetenv(ShowLanguage::environmentVariable);
        Preferences::remove(ShowLanguage::preferenceKey);
    }

    // An absent value removes its source instead of leaving it alone, so nothing from the previous
    // row of a table carries over.
    static void setUp(const std::optional<std::string>& environment, const std::optional<std::string>& stored) {
        if (environment) {
            ::setenv(ShowLanguage::environmentVariable, environment->c_str(), 1);
        } else {
            ::unsetenv(ShowLanguage::environmentVariable);
        }
        if (stored) {
            Preferences::setText(ShowLanguage::preferenceKey, *stored);
        } else {
            Preferences::remove(ShowLanguage::preferenceKey);
        }
    }
};

TEST_F(ShowLanguageTest, EnvironmentDecidesBeforeThePreferenceAndOnlyExactEnMeansEnglish) {
    struct Case {
        const char* name;
        std::optional<std::string> environment;
        std::optional<std::string> stored;
        bool english;
    };
    // A variable that is set settles the matter even when it does not say en: "EN" over a stored
    // "en" gives false, with no fall back to the preference.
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
        setUp(c.environment, c.stored);
        EXPECT_EQ(ShowLanguage::english(), c.english);
        EXPECT_EQ(uiText("中文", "English"), c.english ? "English" : "中文");
    }
}

TEST_F(ShowLanguageTest, IsReadAfreshOnEveryCall) {
    setUp(std::nullopt, "en");
    EXPECT_TRUE(ShowLanguage::english());
    // No object is rebuilt between the checks, so an answer remembered from the first call would
    // fail here, and again once the variable overrides the stored zh.
    Preferences::setText(ShowLanguage::preferenceKey, "zh");
    EXPECT_FALSE(ShowLanguage::english());
    ::setenv(ShowLanguage::environmentVariable, "en", 1);
    EXPECT_TRUE(ShowLanguage::english());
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
