# The commit this tree was configured from: the short hash of HEAD when the
# source folder is the top of a git checkout, "unknown" otherwise (a source
# tarball, or a copy inside some other repository). CMake configures again
# when HEAD moves, so a build never names a commit it was not made from.
set(LUMETRA_GIT_COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(
        COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE lumetra_git_top
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE lumetra_git_status
        ERROR_QUIET)
    if(lumetra_git_status EQUAL 0)
        file(REAL_PATH "${lumetra_git_top}" lumetra_git_top)
        file(REAL_PATH "${CMAKE_SOURCE_DIR}" lumetra_source_top)
    endif()
    if(lumetra_git_status EQUAL 0 AND lumetra_git_top STREQUAL lumetra_source_top)
        execute_process(
            COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE lumetra_git_head
            OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE lumetra_git_status
            ERROR_QUIET)
        if(lumetra_git_status EQUAL 0 AND lumetra_git_head)
            set(LUMETRA_GIT_COMMIT "${lumetra_git_head}")
        endif()
        # HEAD itself, the branch it points to and the packed refs.
        execute_process(
            COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path HEAD --git-path packed-refs
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE lumetra_git_files
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
        execute_process(
            COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE lumetra_git_branch
            OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET)
        if(lumetra_git_branch)
            execute_process(
                COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${lumetra_git_branch}
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE lumetra_git_branch_file
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
            string(APPEND lumetra_git_files "\n${lumetra_git_branch_file}")
        endif()
        string(REPLACE "\n" ";" lumetra_git_files "${lumetra_git_files}")
        foreach(file IN LISTS lumetra_git_files)
            if(file AND EXISTS "${file}")
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
            endif()
        endforeach()
    endif()
endif()
