# Include directories by room. Every library shows its own folder, and only
# that, to itself and to whatever links it: lumetra_room(lumetra_engine_core
# src/engine/core) lets `#include "engine/core/show_engine.h"` be found by
# the core and by the targets that link it, and by no other target. Each
# room gets an include root of its own in the build tree, holding one link
# to its folder under the name the includes use.
function(lumetra_room target folder)
    string(REGEX REPLACE "^src/" "" name "${folder}")
    set(root "${CMAKE_BINARY_DIR}/rooms/${target}")
    get_filename_component(parent "${root}/${name}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(REMOVE "${root}/${name}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${root}/${name}" SYMBOLIC)
    target_include_directories(${target} PUBLIC "${root}")
endfunction()
