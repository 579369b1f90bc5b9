#include "base/build_version.h"

// Written by CMake at configure time; only this file includes it, so a new
// commit recompiles one source.
#include "build_version_values.h"

namespace lumetra::BuildVersion {

std::string_view version() {
    return buildVersionText;
}

std::string_view commit() {
    return buildCommitText;
}

std::string_view applicationID() {
    return buildApplicationID;
}

} // namespace lumetra::BuildVersion
