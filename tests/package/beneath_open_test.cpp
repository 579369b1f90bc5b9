// Opening a stem beneath the package folder, by openat2 and by the walk
// used where the kernel lacks it: both open plain files below the folder and
// refuse a symbolic link at any level, a way out of the folder and anything
// that is not a regular file.
#include "support/test_files.h"
#include "package/beneath_open.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lumetra {
namespace {

using namespace lumetra::testing;

TEST(BeneathOpen, OnlyPlainFilesBelowTheFolderThroughNoLinkOpen) {
    const TemporaryFolder scratch;
    const auto root = std::filesystem::canonical(scratch.path()) / "package";
    std::filesystem::create_directories(root / "song/deep");
    std::ofstream(root / "song/deep/stem.wav") << "inside";
    std::ofstream(root / "song/stem.wav") << "inside";
    std::ofstream(scratch.path() / "outside.wav") << "outside";
    std::filesystem::create_directories(scratch.path() / "elsewhere/deep");
    std::ofstream(scratch.path() / "elsewhere/deep/stem.wav") << "outside";
    std::filesystem::create_directory_symlink(scratch.path() / "elsewhere", root / "linked");
    std::filesystem::create_directory_symlink(root / "song/deep", root / "song/inner-link");
    std::filesystem::create_symlink(root / "song/stem.wav", root / "song/file-link.wav");
    ASSERT_EQ(::mkfifo((root / "song/pipe.wav").c_str(), 0600), 0);

    struct Case {
        const char* relative;
        bool opens;
    };
    const Case cases[] = {
        {"song/stem.wav", true},
        {"song/deep/stem.wav", true},
        {"linked/deep/stem.wav", false},     // a link at the first level
        {"song/inner-link/stem.wav", false}, // a link in the middle, even to a folder inside
        {"song/file-link.wav", false},       // a link as the last component
        {"song/pipe.wav", false},            // never blocks on a pipe, never opens one
        {"song/deep", false},                // a folder is not a stem
        {"song/missing.wav", false},
    };
    const FileHandle folder = openPackageFolder(root);
    using Open = std::function<std::optional<FileHandle>(const FileHandle&, const std::string&)>;
    const std::pair<const char*, Open> ways[] = {
        {"openat2", [](const FileHandle& f, const std::string& r) { return tryOpenBeneath(f, r); }},
        {"walk", [](const FileHandle& f, const std::string& r) { return tryOpenBeneathByWalk(f, r); }},
    };
    for (const auto& [way, open] : ways) {
        SCOPED_TRACE(way);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.relative);
            const auto handle = open(folder, c.relative);
            ASSERT_EQ(handle.has_value(), c.opens);
            if (handle) {
                char text[16] = {};
                ASSERT_EQ(::pread(handle->fd(), text, sizeof text, 0), 6);
                EXPECT_EQ(std::string(text), "inside");
                EXPECT_EQ(handle->path(), root / c.relative);
            }
        }
    }
}

TEST(BeneathOpen, TheFolderOpenedFirstIsTheOneFilesOpenBeneath) {
    // A run holds the package folder: a folder put in its place later, even
    // under the same name, is not where its stems come from.
    const TemporaryFolder scratch;
    const auto root = std::filesystem::canonical(scratch.path()) / "package";
    std::filesystem::create_directories(root / "song");
    std::ofstream(root / "song/stem.wav") << "inside";
    const FileHandle folder = openPackageFolder(root);
    std::filesystem::rename(root, scratch.path() / "moved");
    std::filesystem::create_directories(root / "song");
    std::ofstream(root / "song/stem.wav") << "impostor";
    const auto handle = tryOpenBeneath(folder, "song/stem.wav");
    ASSERT_TRUE(handle);
    char text[16] = {};
    ASSERT_EQ(::pread(handle->fd(), text, sizeof text, 0), 6);
    EXPECT_EQ(std::string(text), "inside");
}

} // namespace
} // namespace lumetra
