# Two builds of one commit give the same bytes, wherever the tree lies and
# whenever they run (scripts/release.sh --check compares them).
#
# Paths: the source and build folders are left out of what the compiler
# writes (debug information, __FILE__), so a release's folder does not reach
# its binaries; the build folder's own files read as build/..., wherever that
# folder is. GCC looks at the last map given first.
add_compile_options(
    "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

# The time a file of a download carries: the commit's, as SOURCE_DATE_EPOCH
# gives it, else the commit's time read from git, else 0 (a tree outside git).
set(kvx_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(kvx_epoch STREQUAL "")
    execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE kvx_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE kvx_git_result)
    if(NOT kvx_git_result EQUAL 0)
        set(kvx_epoch "")
    endif()
endif()
if(NOT kvx_epoch MATCHES "^[0-9]+$")
    set(kvx_epoch 0)
endif()
set(KVX_SOURCE_DATE_EPOCH "${kvx_epoch}")

# A Linux program linked with the build folder in its RUNPATH keeps that
# folder in its build id after install takes the RUNPATH out; so the preset
# `package` links with the installed RUNPATH (CMAKE_BUILD_WITH_INSTALL_RPATH).
#
# A PE file's header holds the link time unless the linker is told not to.
if(WIN32)
    add_link_options(LINKER:--no-insert-timestamp)
endif()
