// The shared key read from a file only its owner can read, for a player that
// a service starts.
#include "entry/pair_key_environment.h"
#include "entry/pair_key_file.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {
namespace {

using namespace lumetra::testing;

// It has no line end, so that each case adds the one it is about.
const std::string key(64, 'a');

// The tests reuse one file name inside the fixture's folder, so what a case finds there depends on
// what was written or removed before it.
class PairKeyFileTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& contents, mode_t mode = 0600) {
        const std::filesystem::path path = folder_.path() / name;
        std::ofstream(path, std::ios::binary) << contents;
        // The stream above is a temporary, closed and flushed at the end of its statement. The
        // mode is set explicitly because creation is subject to the umask: with 022 a new file
        // would get 0644, which the reader refuses.
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    TemporaryFolder folder_;
};

TEST_F(PairKeyFileTest, TheKeyIsTheFilesOneLineWithoutItsLineEnd) {
    struct Case {
        const char* name;
        std::string contents;
        mode_t mode;
        std::string key;
    };
    const Case cases[] = {
        {"line feed", key + "\n", 0600, key},
        {"carriage return and line feed", key + "\r\n", 0600, key},
        {"no line end", key, 0600, key},
        {"read-only for the owner", key + "\n", 0400, key},
        {"empty: the key rules refuse it later", "", 0600, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readPairKeyFile(write("pair.key", c.contents, c.mode)).view(), c.key);
    }
}

TEST_F(PairKeyFileTest, AFileOthersCanReachOrThatIsNoKeyFileIsRefused) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> make;
        std::string english;
        std::string chinese;
    };
    const std::string at = (folder_.path() / "pair.key").string();
    const Case cases[] = {
        {"readable by the group", [&] { return write("pair.key", key, 0640); },
         "can be read or written by other users: make it readable by its owner only (chmod 600).",
         "其他使用者也能存取：請用chmod 600只讓擁有者讀取。"},
        {"readable by everyone", [&] { return write("pair.key", key, 0604); },
         "can be read or written by other users: make it readable by its owner only (chmod 600).",
         "其他使用者也能存取：請用chmod 600只讓擁有者讀取。"},
        {"writable by the group", [&] { return write("pair.key", key, 0620); },
         "can be read or written by other users: make it readable by its owner only (chmod 600).",
         "其他使用者也能存取：請用chmod 600只讓擁有者讀取。"},
        {"missing", [&] { return folder_.path() / "pair.key"; }, "does not exist.", "不存在。"},
        {"a folder", [&] {
             std::filesystem::create_directory(folder_.path() / "pair.key");
             return folder_.path() / "pair.key";
         },
         "is not a regular file.", "不是一般檔案。"},
        {"two lines", [&] { return write("pair.key", key + "\n" + key + "\n"); }, "must hold the key on one line.",
         "應只有一行金鑰。"},
        {"too large", [&] { return write("pair.key", std::string(4097, 'a')); },
         "is too large: it holds one line, the key.", "太大：只應有一行金鑰。"},
        {"a trailing space", [&] { return write("pair.key", key + " \n"); },
         "has spaces or tabs around the key: leave only its 64 hexadecimal digits on the line.",
         "的金鑰前後有空白：請刪除空格，只留下64碼十六進位金鑰。"},
        {"a leading space", [&] { return write("pair.key", " " + key + "\n"); },
         "has spaces or tabs around the key: leave only its 64 hexadecimal digits on the line.",
         "的金鑰前後有空白：請刪除空格，只留下64碼十六進位金鑰。"},
        {"a trailing tab without a line end", [&] { return write("pair.key", key + "\t"); },
         "has spaces or tabs around the key: leave only its 64 hexadecimal digits on the line.",
         "的金鑰前後有空白：請刪除空格，只留下64碼十六進位金鑰。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_.path() / "pair.key");
        const std::filesystem::path path = c.make();
        {
            LanguageScope english("en");
            EXPECT_EQ(errorText([&] { (void)readPairKeyFile(path); }),
                      "The pair key file \"" + at + "\" " + c.english);
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(errorText([&] { (void)readPairKeyFile(path); }), "共用金鑰檔「" + at + "」" + c.chinese);
    }
}

TEST_F(PairKeyFileTest, AFileOfAnotherUserIsRefused) {
    const std::filesystem::path path = write("pair.key", key);
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    // The mode stays 0600, so the owner is the only thing wrong. Root could still read the file,
    // which means the refusal comes from the ownership check and not from a failed open.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    LanguageScope english("en");
    EXPECT_EQ(errorText([&] { (void)readPairKeyFile(path); }),
              "The pair key file \"" + path.string() + "\" does not belong to the user running the player.");
}

// Sets or clears the two key variables of this process for one case.
void setKeyVariables(const std::map<std::string, std::string>& environment) {
    // A name that is not in the map is unset, so nothing carries over from the case before. A name
    // mapped to "" is set but empty, which is a different case.
    for (const char* name : {"QIRAL_SHOW_PAIR_KEY", "QIRAL_SHOW_PAIR_KEY_FILE"}) {
        const auto found = environment.find(name);
        if (found == environment.end()) {
            ::unsetenv(name);
        } else {
            ::setenv(name, found->second.c_str(), 1);
        }
    }
}

TEST_F(PairKeyFileTest, TheKeyVariableWinsOverTheFileTheFileOverNothing) {
    const std::filesystem::path path = write("pair.key", key + "\n");
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"neither", {}, std::nullopt},
        {"the variable", {{"QIRAL_SHOW_PAIR_KEY", "from the variable"}}, "from the variable"},
        {"an empty variable is no key and never hides the file",
         {{"QIRAL_SHOW_PAIR_KEY", ""}, {"QIRAL_SHOW_PAIR_KEY_FILE", path}}, key},
        {"an empty variable alone", {{"QIRAL_SHOW_PAIR_KEY", ""}}, std::nullopt},
        {"the file", {{"QIRAL_SHOW_PAIR_KEY_FILE", path}}, key},
        {"both: the variable, as a shell sets it for a command",
         {{"QIRAL_SHOW_PAIR_KEY", "from the shell"}, {"QIRAL_SHOW_PAIR_KEY_FILE", path}}, "from the shell"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setKeyVariables(c.environment);
        const std::optional<SecretBytes> taken = takePairKeyFromEnvironment();
        ASSERT_EQ(taken.has_value(), c.key.has_value());
        if (taken) {
            EXPECT_EQ(taken->view(), *c.key);
        }
        EXPECT_EQ(std::getenv("QIRAL_SHOW_PAIR_KEY"), nullptr);
    }
    // A file that is refused ends the start, it is never taken as no key.
    ::chmod(path.c_str(), 0644);
    setKeyVariables({{"QIRAL_SHOW_PAIR_KEY_FILE", path}});
    LanguageScope english("en");
    EXPECT_EQ(errorText([&] { (void)takePairKeyFromEnvironment(); }),
              "The pair key file \"" + path.string() +
                  "\" can be read or written by other users: make it readable by its owner only (chmod 600).");
    setKeyVariables({});
}

// A pipe holding `text`, its write end closed; the read end numbered above 3.
int pipeHolding(const std::string& text) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], text.data(), text.size()), ssize_t(text.size()));
    ::close(ends[1]);
    return ends[0];
}

TEST_F(PairKeyFileTest, TheKeyDescriptorWinsAndIsReadOnceAndClosed) {
    const std::filesystem::path path = write("pair.key", key + "\n");
    setKeyVariables({{"QIRAL_SHOW_PAIR_KEY", "from the variable"}, {"QIRAL_SHOW_PAIR_KEY_FILE", path}});
    const std::string handed(64, 'b');
    const int fd = pipeHolding(handed + "\n");
    const std::optional<SecretBytes> taken =
        takePairKey({"--run", "show", "--standby", "127.0.0.1:45000", "--pair-key-fd", std::to_string(fd)});
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->view(), handed);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is closed once read";
    EXPECT_EQ(std::getenv("QIRAL_SHOW_PAIR_KEY"), nullptr) << "the environment's key is wiped all the same";
    setKeyVariables({});
}

TEST_F(PairKeyFileTest, AKeyDescriptorThatGivesNoKeyIsRefusedByNumber) {
    struct Case {
        const char* name;
        std::function<std::string()> number;
        std::string english;
        std::string chinese;
    };
    const Case cases[] = {
        {"not a number", [] { return std::string("three"); },
         "--pair-key-fd needs the number of an open descriptor above 2.", "--pair-key-fd需要一個大於2的檔案描述元編號。"},
        {"a standard stream", [] { return std::string("0"); },
         "--pair-key-fd needs the number of an open descriptor above 2.", "--pair-key-fd需要一個大於2的檔案描述元編號。"},
        {"not open", [] { return std::string("987"); }, "The pair key descriptor 987 is not open.",
         "共用金鑰的檔案描述元987沒有開啟。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string number = c.number();
        {
            LanguageScope english("en");
            EXPECT_EQ(errorText([&] { (void)readPairKeyDescriptor(number); }), c.english);
        }
        LanguageScope chinese("zh");
        EXPECT_EQ(errorText([&] { (void)readPairKeyDescriptor(number); }), c.chinese);
    }
    const int twoLines = pipeHolding(key + "\n" + key + "\n");
    LanguageScope english("en");
    EXPECT_EQ(errorText([&] { (void)readPairKeyDescriptor(std::to_string(twoLines)); }),
              "The pair key descriptor " + std::to_string(twoLines) + " must give the key on one line.");
}

} // namespace
} // namespace lumetra
