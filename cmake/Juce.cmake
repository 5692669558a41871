# JUCE is compiled once into two static libraries, its core and the window
# program's modules, that the programs and the tests share; compiling the
# module sources per target doubles the build.
#
# The framework's package is the build machine's, made on 64 bits, and refuses
# a 32-bit project; it holds the module sources and a helper that runs on the
# build machine, so a 32-bit cross build leaves that check out.
if(CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KVX_TARGET_POINTER_SIZE ${CMAKE_SIZEOF_VOID_P})
    unset(CMAKE_SIZEOF_VOID_P)
    find_package(JUCE CONFIG REQUIRED)
    set(CMAKE_SIZEOF_VOID_P ${KVX_TARGET_POINTER_SIZE})
else()
    find_package(JUCE CONFIG REQUIRED)
endif()

# JUCE's core compiles once per build, into kvx_juce_core: the console
# program takes it alone, so that no window system comes along, and kvx_juce
# adds the window program's modules on top of it. A module target hands its
# sources to every target that links it, and every other module links the
# core's, so the core's sources move from its target to kvx_juce_core. What
# the core compiles to does not depend on which other modules are there, nor
# on the window program's settings below.
get_target_property(KVX_JUCE_CORE_SOURCES juce_core INTERFACE_SOURCES)
set_property(TARGET juce_core PROPERTY INTERFACE_SOURCES "")
add_library(kvx_juce_core STATIC ${KVX_JUCE_CORE_SOURCES})
target_link_libraries(kvx_juce_core
    PRIVATE
        juce::juce_core
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(kvx_juce_core
    PUBLIC
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_DISABLE_JUCE_VERSION_PRINTING=1
        JUCE_REPORT_APP_USAGE=0
    INTERFACE
        $<TARGET_PROPERTY:kvx_juce_core,COMPILE_DEFINITIONS>)

target_include_directories(kvx_juce_core
    INTERFACE
        $<TARGET_PROPERTY:kvx_juce_core,INCLUDE_DIRECTORIES>)

# The core stamps the day and time of its compilation into
# Time::getCompilationDate, which nothing here calls; a fixed stamp keeps
# every build's bytes the same and the core's object one compiler-cache entry
# for every commit. Set on the core's sources alone: the target's definitions
# reach every target that links it.
set_source_files_properties(${KVX_JUCE_CORE_SOURCES} PROPERTIES
    COMPILE_DEFINITIONS "__DATE__=\"Jan  1 1970\";__TIME__=\"00:00:00\""
    COMPILE_OPTIONS -Wno-builtin-macro-redefined)

add_library(kvx_juce STATIC)
target_link_libraries(kvx_juce
    PRIVATE
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
    PUBLIC
        kvx_juce_core
        juce::juce_recommended_config_flags)

target_compile_definitions(kvx_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_APPLICATION_NAME_STRING="KVXUpdateProgram"
        JUCE_APPLICATION_VERSION_STRING="${KVX_VERSION_TEXT}"
    INTERFACE
        $<TARGET_PROPERTY:kvx_juce,COMPILE_DEFINITIONS>)

target_include_directories(kvx_juce
    INTERFACE
        $<TARGET_PROPERTY:kvx_juce,INCLUDE_DIRECTORIES>)

# The packaged framework decodes PNG and JPEG with the system's libraries.
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(kvx_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# On Windows the packaged framework, which lacks its bundled decoders, takes
# libpng, libjpeg and zlib as static mingw builds (scripts/setup-windows.sh
# makes the first two under build/windows-deps, KVX_WINDOWS_DEPS).
if(WIN32)
    set(KVX_WINDOWS_DEPS "$ENV{KVX_WINDOWS_DEPS}" CACHE PATH "Prefix of the mingw builds of libpng and libjpeg")
    find_library(KVX_PNG_LIBRARY NAMES libpng.a png REQUIRED PATHS "${KVX_WINDOWS_DEPS}/lib" NO_DEFAULT_PATH)
    find_library(KVX_JPEG_LIBRARY NAMES libjpeg.a jpeg REQUIRED PATHS "${KVX_WINDOWS_DEPS}/lib" NO_DEFAULT_PATH)
    find_library(KVX_ZLIB_LIBRARY NAMES libz.a z REQUIRED)
    target_compile_definitions(kvx_juce PUBLIC JUCE_INCLUDE_PNGLIB_CODE=0 JUCE_INCLUDE_JPEGLIB_CODE=0)
    target_include_directories(kvx_juce SYSTEM PRIVATE "${KVX_WINDOWS_DEPS}/include")
    target_link_libraries(kvx_juce PUBLIC "${KVX_PNG_LIBRARY}" "${KVX_JPEG_LIBRARY}" "${KVX_ZLIB_LIBRARY}")
endif()

# On 32-bit mingw the framework takes a UUID path of its own
# (juce_win32_ComSmartPtr.h): it declares its COM interfaces' UUIDs as
# specialisations inside a nested namespace, which GCC accepts as the
# specialisations they mean only with -fpermissive, and its __uuidof wants a
# type where IID_PPV_ARGS gives an expression (cmake/windows/JuceMingw32.h).
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    foreach(library kvx_juce_core kvx_juce)
        target_compile_options(${library} PRIVATE -fpermissive
            "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/windows/JuceMingw32.h")
    endforeach()
endif()

