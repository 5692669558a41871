# Cross build for Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex exist). Included by the tool-chain file of each
# architecture, which names the processor and the tool-chain's triple.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KVX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KVX_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${KVX_MINGW_TRIPLE}-dlltool)
set(CMAKE_STRIP ${KVX_MINGW_TRIPLE}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${KVX_MINGW_TRIPLE})
if(DEFINED ENV{KVX_WINDOWS_DEPS})
    list(APPEND CMAKE_FIND_ROOT_PATH "$ENV{KVX_WINDOWS_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The runtime libraries go into the executables, so that nothing but the
# system's DLLs and hidlink.dll has to lie beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# The framework's CMake package is the build machine's (its helper juceaide
# runs here); its module sources compile for Windows as they are.
if(NOT DEFINED JUCE_DIR)
    file(GLOB KVX_HOST_JUCE_DIRS "/usr/lib/*/cmake/JUCE-*" "/usr/lib/cmake/JUCE-*" "/usr/local/lib/cmake/JUCE-*")
    if(KVX_HOST_JUCE_DIRS)
        list(GET KVX_HOST_JUCE_DIRS 0 KVX_HOST_JUCE_DIR)
        set(JUCE_DIR "${KVX_HOST_JUCE_DIR}" CACHE PATH "The framework's CMake package on the build machine")
    endif()
endif()
