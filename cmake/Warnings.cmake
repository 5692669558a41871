# Our own targets build warning-free with -Wall -Wextra; third-party code
# (JUCE's module sources) is compiled without them.
add_library(kvx_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(kvx_warnings INTERFACE -Wall -Wextra)
endif()
