/*
 * Checks opening a file without following a link, reading one up to a size limit, hashing one with
 * SHA-256, and joining a relative path to a root folder. Each test builds real files, links or
 * pipes in a ScratchFolder, calls the function and compares the result with known bytes or
 * digests, or compares the refusal's text through showErrorOf. Refusals are worded in the current
 * interface language, so an InterfaceLanguage has to be alive around the call and the expected
 * Localised text has to be taken for the same language.
 */
#include "package/cuewright_child.h"
#include "package/guarded_file.h"

#include "base/show_error.h"
#include "package/scratch_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <functional>
#include <cstdio>

namespace lumetra {
namespace {

using package_test::interfaceLanguages;
using package_test::InterfaceLanguage;
using package_test::Localised;
using package_test::ScratchFolder;
namespace fs = std::filesystem;

// The message of the ShowError an action throws; any other error fails the
// test through GoogleTest's unexpected-exception report.
template <typename Action>
std::string showErrorOf(Action&& action) {
    try {
        action();
    } catch (const ShowError& error) {
        return error.message();
    }
    // A call that does not throw yields this text, which matches no expected message, so the
    // comparison at the caller fails and shows why.
    return "(no ShowError thrown)";
}

// Takes the bare file name: the tests open full paths in the scratch folder, yet expect only the
// last component in the message.
Localised couldNotRead(const std::string& name) {
    return {"無法讀取「" + name + "」。", "Could not read \"" + name + "\"."};
}

Localised notRegular(const std::string& name) {
    return {"來源「" + name + "」須為一般檔案。", "The source \"" + name + "\" must be a regular file."};
}

// Bytes that depend on their position. i * 131 alone would repeat every 256 bytes; adding i / 251
// shifts later stretches, so byte 0 is 0 while byte 256 is 1. A block that is skipped, read twice
// or swapped is therefore likely to change the digest.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

// An independent one-shot SHA-256 of bytes in memory.
std::string oneShotSHA256(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text;
    // Two hex digits and the terminating null that snprintf writes.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        // The zero padding keeps a byte such as 0x0a as "0a"; without it the text would fall short
        // of 64 digits.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

// ---- openRegular ----

struct RefusedOpenCase {
    const char* name;
    // Creates the entry only when the loop runs the case, in that case's own folder, and returns
    // the path to open.
    std::function<fs::path(ScratchFolder&)> make;
    Localised message;
};

// Two refusals are told apart: a link or a missing file could not be read, while a directory, pipe
// or device is there but is not a regular file. The pipe has no writer, so an ordinary blocking
// open for reading would wait forever and hang the test here.
TEST(OpenRegular, RefusesWhatIsNotAPlainRegularFileWithoutBlocking) {
    const RefusedOpenCase cases[] = {
        {"symbolic link to a regular file",
         [](ScratchFolder& folder) {
             // The target is a readable regular file, so the link itself is the sole ground for
             // refusal.
             return folder.link("link.wav", folder.file("song.wav", "RIFF"));
         },
         couldNotRead("link.wav")},
        {"symbolic link with a non-ASCII name",
         [](ScratchFolder& folder) {
             return folder.link("鼓組.wav", folder.file("song.wav", "RIFF"));
         },
         couldNotRead("鼓組.wav")},
        {"missing file", [](ScratchFolder& folder) { return folder.root() / "missing.wav"; },
         couldNotRead("missing.wav")},
        {"directory", [](ScratchFolder& folder) { return folder.folder("song1"); },
         notRegular("song1")},
        {"named pipe without a writer", [](ScratchFolder& folder) { return folder.pipe("cue.fifo"); },
         notRegular("cue.fifo")},
        {"character device", [](ScratchFolder&) { return fs::path("/dev/null"); },
         notRegular("null")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new folder for each case, as two of them create the same song.wav.
        ScratchFolder folder;
        const fs::path path = testCase.make(folder);
        for (const char* language : interfaceLanguages) {
            SCOPED_TRACE(language);
            InterfaceLanguage scope(language);
            EXPECT_EQ(showErrorOf([&] { (void)openRegular(path); }), testCase.message.in(language));
        }
    }
}

TEST(OpenRegular, HandleReadsTheFileAndClosesItsDescriptorOnceReleased) {
    ScratchFolder folder;
    const fs::path path = folder.file("show.json", "{}");
    // Declared outside the block so that the number can still be tested after the handle is gone.
    int fd = -1;
    {
        FileHandle first = openRegular(path);
        FileHandle handle = std::move(first);
        // The moved-from handle must give up the descriptor, or both destructors would close the
        // same number.
        EXPECT_EQ(first.fd(), -1);
        fd = handle.fd();
        EXPECT_EQ(handle.path(), path);
        char bytes[4] = {};
        // Asks for four bytes of a two-byte file, so a result of 2 also shows that the file ends
        // there.
        EXPECT_EQ(::pread(fd, bytes, sizeof bytes, 0), 2);
        EXPECT_EQ(std::string(bytes, 2), "{}");
    }
    // F_GETFD fails with EBADF only while the number is unused. Opening anything between the end
    // of the block and this line could take the number again and hide the close.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// ---- boundedFile ----

struct BoundedCase {
    const char* name;
    std::string fileName;
    std::uintmax_t size;
    std::int64_t maxBytes;
    std::optional<Localised> refusal; // absent: the whole file is returned
};

TEST(BoundedFile, AcceptsUpToTheLimitAndRefusesOneByteMore) {
    // The sizes sit on either side of each limit. 33'554'432 is 32 × 1024 × 1024, and the manifest
    // case is one byte larger.
    const BoundedCase cases[] = {
        {"exactly at the limit", "ten.bin", 10, 10, std::nullopt},
        {"one byte over the limit", "eleven.bin", 11, 10,
         Localised{"eleven.bin超出10 bytes。", "eleven.bin is larger than 10 bytes."}},
        {"empty file with a zero limit", "empty.json", 0, 0, std::nullopt},
        {"one byte with a zero limit", "one.json", 1, 0,
         Localised{"one.json超出0 bytes。", "one.json is larger than 0 bytes."}},
        {"manifest over the manifest limit", "show.json", 33'554'433, 33'554'432,
         Localised{"show.json超出33554432 bytes。", "show.json is larger than 33554432 bytes."}},
        {"large limit, small file", "small.json", 300'000, 33'554'432, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScratchFolder folder;
        // Caps the bytes held in memory at 300'000, so the 32 MiB case needs no buffer of that
        // size. An accepted case must stay within this cap, because its result is compared with
        // head as the whole file.
        const auto head = pattern(std::min<std::uintmax_t>(testCase.size, 300'000));
        const fs::path path = folder.sparseFile(testCase.fileName, head, testCase.size);
        if (!testCase.refusal) {
            EXPECT_EQ(boundedFile(path, testCase.maxBytes), head);
            continue;
        }
        for (const char* language : interfaceLanguages) {
            SCOPED_TRACE(language);
            InterfaceLanguage scope(language);
            EXPECT_EQ(showErrorOf([&] { (void)boundedFile(path, testCase.maxBytes); }),
                      testCase.refusal->in(language));
        }
    }
}

TEST(BoundedFile, RefusesALinkedManifestWithTheOpenMessage) {
    ScratchFolder folder;
    const fs::path link = folder.link("show.json", folder.file("real.json", "{}"));
    InterfaceLanguage scope("en");
    EXPECT_EQ(showErrorOf([&] { (void)boundedFile(link, 100); }), couldNotRead("show.json").en);
}

// ---- fingerprint ----

TEST(Fingerprint, KnownDigestsAreLowercaseHex) {
    ScratchFolder folder;
    // An empty file still has a digest, that of zero bytes, rather than an error or an empty text.
    EXPECT_EQ(fingerprint(folder.file("empty.wav", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint(folder.file("abc.wav", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Fingerprint, StreamedDigestMatchesAOneShotDigestAcrossBlockBoundaries) {
    // One byte to either side of a full read, an exact read, and two full reads followed by a
    // three-byte tail, where a loop could drop or repeat data.
    const std::size_t sizes[] = {1, checksumReadChunk - 1, checksumReadChunk, checksumReadChunk + 1,
                                 2 * checksumReadChunk + 3};
    ScratchFolder folder;
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const auto bytes = pattern(size);
        const fs::path path = folder.file("stem.wav", bytes);
        EXPECT_EQ(fingerprint(path), oneShotSHA256(bytes));
    }
}

TEST(Fingerprint, ScratchBuffersOfAnySizeGiveTheSameDigest) {
    ScratchFolder folder;
    const auto bytes = pattern(2 * checksumReadChunk + 5);
    const fs::path path = folder.file("stem.wav", bytes);
    const std::string expected = oneShotSHA256(bytes);
    // From no buffer at all to one larger than the file; 4093 makes the reads end at offsets
    // unrelated to the usual chunk.
    const std::size_t scratchSizes[] = {0, 4093, checksumReadChunk - 1, checksumReadChunk,
                                        3 * checksumReadChunk};
    for (const std::size_t size : scratchSizes) {
        SCOPED_TRACE(size);
        // Filled with 0xAA so that hashing beyond the bytes actually read would change the digest.
        std::vector<std::uint8_t> scratch(size, 0xAA);
        EXPECT_EQ(fingerprint(path, scratch), expected);
        // The same buffer serves the next file, as on a checksum worker.
        EXPECT_EQ(fingerprint(openRegular(path), scratch), expected);
    }
}

TEST(Fingerprint, HandleDigestStartsAtOffsetZeroWhereverTheHandleStands) {
    ScratchFolder folder;
    const auto bytes = pattern(5000);
    const FileHandle handle = openRegular(folder.file("stem.wav", bytes));
    // Hashing from this position would cover only the last 679 of the 5000 bytes.
    ASSERT_EQ(::lseek(handle.fd(), 4321, SEEK_SET), 4321);
    EXPECT_EQ(fingerprint(handle), oneShotSHA256(bytes));
    // The second call gives the same digest, so the first one leaves nothing behind that affects
    // it.
    EXPECT_EQ(fingerprint(handle), oneShotSHA256(bytes));
}

TEST(Fingerprint, OpenRefusalsPassThrough) {
    ScratchFolder folder;
    const fs::path pipe = folder.pipe("stem.wav");
    InterfaceLanguage scope("zh");
    EXPECT_EQ(showErrorOf([&] { (void)fingerprint(pipe); }), notRegular("stem.wav").zh);
}

TEST(Fingerprint, ReadFailureIsTheFileSystemsError) {
    ScratchFolder folder;
    const fs::path directory = folder.folder("song1");
    // A descriptor that cannot be read: reading a directory fails with EISDIR.
    const FileHandle handle(::open(directory.c_str(), O_RDONLY | O_CLOEXEC), directory);
    // Without a valid descriptor the read would fail with EBADF, and the test would no longer be
    // about EISDIR.
    ASSERT_GE(handle.fd(), 0);
    // English is set because the check below looks for the name in straight quotation marks.
    InterfaceLanguage scope("en");
    try {
        (void)fingerprint(handle);
        ADD_FAILURE() << "no error thrown";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorNumber(), EISDIR);
        EXPECT_NE(std::string(error.what()).find("\"song1\""), std::string::npos) << error.what();
    }
}

// ---- Cuewright::child ----

TEST(CuewrightChild, ReturnsThePathInsideTheRoot) {
    ScratchFolder folder;
    folder.file("song1/drums.wav", "RIFF");
    // Only song1/drums.wav exists: a missing file is no ground for refusal here, nor is a space or
    // a non-ASCII name.
    const char* paths[] = {"song1/drums.wav", "song2/missing.wav", "鼓組.wav", "a b/c.wav"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Cuewright::child(path, folder.root()), folder.root() / path);
    }
}

TEST(CuewrightChild, RefusesPathsThatAreNotPlainRelativeNames) {
    ScratchFolder folder;
    folder.file("song1/drums.wav", "RIFF");
    // Several of these would reach the existing drums.wav if the file system resolved them, so the
    // refusal rests on the spelling. The absolute path matters because joining it to the root with
    // the path operator would discard the root.
    const std::string paths[] = {"",       "/tmp/x.wav",        "song1//drums.wav",
                                 "song1/", "./song1/drums.wav", "song1/../x.wav",
                                 "..",     ".",                 "song1/./drums.wav"};
    for (const std::string& path : paths) {
        SCOPED_TRACE("\"" + path + "\"");
        const Localised message{"請使用工作單內的相對路徑「" + path + "」。",
                                "Use a path relative to the worksheet: \"" + path + "\"."};
        for (const char* language : interfaceLanguages) {
            SCOPED_TRACE(language);
            InterfaceLanguage scope(language);
            EXPECT_EQ(showErrorOf([&] { (void)Cuewright::child(path, folder.root()); }),
                      message.in(language));
        }
    }
}

// A link is refused at any position, even when its target lies inside the root, and the message
// quotes the whole relative path rather than the component that is the link.
TEST(CuewrightChild, RefusesPathsThroughOrEndingInASymbolicLink) {
    ScratchFolder folder;
    const fs::path elsewhere = folder.folder("elsewhere");
    folder.file("elsewhere/drums.wav", "RIFF");
    folder.link("song1", elsewhere);
    folder.link("song2/click.wav", folder.file("song2/real.wav", "RIFF"));
    // A dangling link: a check that follows links would take it for a missing file, which child
    // accepts, so the link itself has to be examined.
    folder.link("gone.wav", folder.root() / "nowhere.wav");
    // In song1/sub/missing.wav the link comes before parts that do not exist, so the link must be
    // reported although the full path leads nowhere.
    const std::string paths[] = {"song1/drums.wav", "song1/sub/missing.wav", "song1",
                                 "song2/click.wav", "gone.wav"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Localised message{"來源不接受符號連結「" + path + "」。",
                                "Sources cannot be symbolic links: \"" + path + "\"."};
        for (const char* language : interfaceLanguages) {
            SCOPED_TRACE(language);
            InterfaceLanguage scope(language);
            EXPECT_EQ(showErrorOf([&] { (void)Cuewright::child(path, folder.root()); }),
                      message.in(language));
        }
    }
}

} // namespace
} // namespace lumetra
