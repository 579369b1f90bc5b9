/*
 * Reads the pair key from a file, but only after the opened file has passed checks on its type,
 * owner, permissions and size. The checks ask the descriptor, not the path, so they concern the
 * very file that is then read, even if the path is replaced meanwhile. Each refusal throws, and
 * the destructors then close the descriptor and wipe whatever was read.
 */
#include "entry/pair_key_file.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {

namespace {

// A key is 64 characters; anything near this size is not a key file.
constexpr size_t largestKeyFile = 4096;

// Closes the descriptor on every way out.
struct OpenFile {
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

[[noreturn]] void refuse(const std::string& quoted, const std::string& zh, const std::string& en) {
    throw ShowError(uiText("共用金鑰檔「" + quoted + "」" + zh, "The pair key file \"" + quoted + "\" " + en));
}

} // namespace

SecretBytes readPairKeyFile(const std::filesystem::path& path) {
    const std::string quoted = path.string();
    // Non-blocking, so that a FIFO put in its place cannot hang the start.
    OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        // This is still the errno of open; a call placed in between could overwrite it.
        if (errno == ENOENT) {
            refuse(quoted, "不存在。", "does not exist.");
        }
        refuse(quoted, "無法開啟。", "could not be opened.");
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        refuse(quoted, "不是一般檔案。", "is not a regular file.");
    }
    if (status.st_uid != ::geteuid()) {
        refuse(quoted, "不屬於執行播放器的使用者。", "does not belong to the user running the player.");
    }
    // One group or other bit is enough to refuse: 0640 leaves 0040 under this mask, while 0600
    // leaves 0.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refuse(quoted, "其他使用者也能存取：請用chmod 600只讓擁有者讀取。",
               "can be read or written by other users: make it readable by its owner only (chmod 600).");
    }
    // An early answer from the recorded size; the read loop counts again because the file may grow
    // after fstat.
    if (size_t(status.st_size) > largestKeyFile) {
        refuse(quoted, "太大：只應有一行金鑰。", "is too large: it holds one line, the key.");
    }

    // One read buffer, wiped before it goes, so the key lives only in the
    // secret handed on.
    std::array<char, largestKeyFile + 1> buffer{};
    // Declared after the buffer, so it is destroyed first and still finds the bytes in place, on a
    // throw as well as on return.
    struct Wipe {
        std::array<char, largestKeyFile + 1>& bytes;
        ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    } wipe{buffer};
    size_t length = 0;
    // The buffer has one byte more than the limit, so a 4097th byte reveals a file that is too
    // large. It also means read is never asked for zero bytes, and a result of 0 can only be the
    // end of the file.
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            refuse(quoted, "無法讀取。", "could not be read.");
        }
        if (got == 0) {
            break;
        }
        length += size_t(got);
        if (length > largestKeyFile) {
            refuse(quoted, "太大：只應有一行金鑰。", "is too large: it holds one line, the key.");
        }
    }
    std::string_view pairKey(buffer.data(), length);
    // Removes one line end at most: "key\r\n" becomes "key", while "key\n\n" keeps a line feed and
    // is refused below.
    if (pairKey.ends_with('\n')) {
        pairKey.remove_suffix(1);
        if (pairKey.ends_with('\r')) {
            pairKey.remove_suffix(1);
        }
    }
    if (pairKey.find_first_of("\r\n") != std::string_view::npos) {
        refuse(quoted, "應只有一行金鑰。", "must hold the key on one line.");
    }
    return SecretBytes(pairKey);
}

} // namespace lumetra
