#pragma once

#include <string_view>

namespace lumetra {

// Writes all of `text` to a descriptor, retrying interrupted writes. Any
// other failure, a closed pipe included, just ends the write: SIGPIPE is
// ignored, so nothing here can kill the process.
void writeAll(int fd, std::string_view text);

} // namespace lumetra
