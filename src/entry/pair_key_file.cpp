#include "entry/pair_key_file.h"

#include "base/show_error.h"
#include "base/ui_text.h"

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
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

[[noreturn]] void refuseDescriptor(const std::string& number, const std::string& zh, const std::string& en) {
    throw ShowError(uiText("共用金鑰的檔案描述元" + number + zh, "The pair key descriptor " + number + " " + en));
}

// One read buffer, wiped before it goes, so the key lives only in the
// secret handed on.
struct KeyBuffer {
    std::array<char, largestKeyFile + 1> bytes{};
    size_t length = 0;
    ~KeyBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The key line of `buffer` without its line end; throws `refuseLine` when
// more than one line is there.
template <typename Refuse>
std::string_view keyLine(const KeyBuffer& buffer, Refuse refuseLine) {
    std::string_view pairKey(buffer.bytes.data(), buffer.length);
    if (pairKey.ends_with('\n')) {
        pairKey.remove_suffix(1);
        if (pairKey.ends_with('\r')) {
            pairKey.remove_suffix(1);
        }
    }
    if (pairKey.find_first_of("\r\n") != std::string_view::npos) {
        refuseLine();
    }
    return pairKey;
}

bool spaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

SecretBytes readPairKeyFile(const std::filesystem::path& path) {
    const std::string quoted = path.string();
    // Non-blocking, so that a FIFO put in its place cannot hang the start.
    OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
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
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        refuse(quoted, "其他使用者也能存取：請用chmod 600只讓擁有者讀取。",
               "can be read or written by other users: make it readable by its owner only (chmod 600).");
    }
    if (size_t(status.st_size) > largestKeyFile) {
        refuse(quoted, "太大：只應有一行金鑰。", "is too large: it holds one line, the key.");
    }

    KeyBuffer buffer;
    for (;;) {
        const ssize_t got =
            ::read(file.fd, buffer.bytes.data() + buffer.length, buffer.bytes.size() - buffer.length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            refuse(quoted, "無法讀取。", "could not be read.");
        }
        if (got == 0) {
            break;
        }
        buffer.length += size_t(got);
        if (buffer.length > largestKeyFile) {
            refuse(quoted, "太大：只應有一行金鑰。", "is too large: it holds one line, the key.");
        }
    }
    const std::string_view pairKey =
        keyLine(buffer, [&] { refuse(quoted, "應只有一行金鑰。", "must hold the key on one line."); });
    if (!pairKey.empty() && (spaceOrTab(pairKey.front()) || spaceOrTab(pairKey.back()))) {
        refuse(quoted, "的金鑰前後有空白：請刪除空格，只留下64碼十六進位金鑰。",
               "has spaces or tabs around the key: leave only its 64 hexadecimal digits on the line.");
    }
    return SecretBytes(pairKey);
}

SecretBytes readPairKeyDescriptor(const std::string& number) {
    int fd = -1;
    {
        int value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc() || end != number.data() + number.size() || value <= STDERR_FILENO) {
            throw ShowError(uiText("--pair-key-fd需要一個大於2的檔案描述元編號。",
                                   "--pair-key-fd needs the number of an open descriptor above 2."));
        }
        fd = value;
    }
    OpenFile descriptor{fd};
    if (::fcntl(fd, F_GETFD) < 0) {
        descriptor.fd = -1;
        refuseDescriptor(number, "沒有開啟。", "is not open.");
    }
    // Read to its end, waiting for the writer no longer than this.
    constexpr int waitMilliseconds = 2000;
    KeyBuffer buffer;
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, waitMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            refuseDescriptor(number, "讀不到金鑰（等了2秒）。", "gave no key within 2 s.");
        }
        const ssize_t got =
            ::read(fd, buffer.bytes.data() + buffer.length, buffer.bytes.size() - buffer.length);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            refuseDescriptor(number, "無法讀取。", "could not be read.");
        }
        if (got == 0) {
            break;
        }
        buffer.length += size_t(got);
        if (buffer.length > largestKeyFile) {
            refuseDescriptor(number, "送來的資料太多：只應有一行金鑰。", "gave too much: it holds one line, the key.");
        }
    }
    const std::string_view pairKey = keyLine(
        buffer, [&] { refuseDescriptor(number, "應只有一行金鑰。", "must give the key on one line."); });
    return SecretBytes(pairKey);
}

} // namespace lumetra
