# Cross build for 32-bit Windows (x86) with Debian's mingw-w64: the library
# for 32-bit host programs, and the program and command for 32-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVX_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
