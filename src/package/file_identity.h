#pragma once

#include <cstdint>

namespace lumetra {

// What identifies the content of an open file without reading it: the
// device and inode it lives on, its size, and the times of its last change
// of content and of status. A file written, truncated, replaced by a rename
// or unlinked shows another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;  // last change of content
    std::int64_t changedNanoseconds = 0;   // last change of status (ctime)
    bool linked = true;                    // still has a name in some folder

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file open at `fd`. Throws the file system's error.
[[nodiscard]] FileIdentity identityOf(int fd);

} // namespace lumetra
