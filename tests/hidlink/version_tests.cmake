# Tests of the firmware and driver version queries, the audio association and
# the PE version reader, against the simulated flavour's services. Included by
# tests/hidlink/CMakeLists.txt.
#
# The PE files they read are made here from pe_fixtures/*.rc with the mingw-w64
# binutils (scripts/setup.sh installs them), so that the reader meets the
# layout real tools write: resource-only DLLs, 64-bit and 32-bit.
find_program(KVX_WINDRES x86_64-w64-mingw32-windres)
find_program(KVX_PE_LD_64 x86_64-w64-mingw32-ld)
find_program(KVX_PE_LD_32 i686-w64-mingw32-ld)
find_program(KVX_RC_PREPROCESSOR cpp)
if(NOT KVX_WINDRES OR NOT KVX_PE_LD_64 OR NOT KVX_PE_LD_32 OR NOT KVX_RC_PREPROCESSOR)
    message(FATAL_ERROR "The version tests build PE files with the mingw-w64 binutils and cpp; run scripts/setup.sh")
endif()

set(KVX_PE_FIXTURE_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/pe_fixtures")
set(KVX_PE_FIXTURE_DIR "${CMAKE_CURRENT_BINARY_DIR}/pe_fixtures")
set(KVX_PE_FIXTURES "")

# kvx_pe_fixture(<name> <rc file> <64|32>): builds ${KVX_PE_FIXTURE_DIR}/<name>.dll.
function(kvx_pe_fixture name rc_file bits)
    if(bits STREQUAL "64")
        set(target pe-x86-64)
        set(linker "${KVX_PE_LD_64}")
    else()
        set(target pe-i386)
        set(linker "${KVX_PE_LD_32}")
    endif()
    set(object "${KVX_PE_FIXTURE_DIR}/${name}.res.o")
    set(image "${KVX_PE_FIXTURE_DIR}/${name}.dll")
    add_custom_command(OUTPUT "${image}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${KVX_PE_FIXTURE_DIR}"
        COMMAND "${KVX_WINDRES}" "--preprocessor=${KVX_RC_PREPROCESSOR}" --target=${target} -i "${rc_file}" -o "${object}"
        COMMAND "${linker}" --dll -e 0 -s -o "${image}" "${object}"
        DEPENDS "${rc_file}"
        COMMENT "Building the PE test image ${name}.dll"
        VERBATIM)
    set(KVX_PE_FIXTURES ${KVX_PE_FIXTURES} "${image}" PARENT_SCOPE)
endfunction()

foreach(version 1.0.0.2 1.0.0.3)
    set(PRODUCT_VERSION "${version}")
    configure_file("${KVX_PE_FIXTURE_SOURCE_DIR}/product_version.rc.in"
                   "${KVX_PE_FIXTURE_DIR}/product_${version}.rc" @ONLY)
    kvx_pe_fixture(product_${version}_x64 "${KVX_PE_FIXTURE_DIR}/product_${version}.rc" 64)
    kvx_pe_fixture(product_${version}_x86 "${KVX_PE_FIXTURE_DIR}/product_${version}.rc" 32)
endforeach()
kvx_pe_fixture(code_page_0_x64 "${KVX_PE_FIXTURE_SOURCE_DIR}/code_page_0.rc" 64)
kvx_pe_fixture(both_tables_x86 "${KVX_PE_FIXTURE_SOURCE_DIR}/both_tables.rc" 32)
kvx_pe_fixture(empty_unicode_text_x64 "${KVX_PE_FIXTURE_SOURCE_DIR}/empty_unicode_text.rc" 64)
kvx_pe_fixture(unicode_text_x86 "${KVX_PE_FIXTURE_SOURCE_DIR}/unicode_text.rc" 32)
kvx_pe_fixture(long_text_x64 "${KVX_PE_FIXTURE_SOURCE_DIR}/long_text.rc" 64)
kvx_pe_fixture(other_language_x64 "${KVX_PE_FIXTURE_SOURCE_DIR}/other_language.rc" 64)
kvx_pe_fixture(no_version_x64 "${KVX_PE_FIXTURE_SOURCE_DIR}/no_version.rc" 64)
add_custom_target(hidlink_pe_fixtures DEPENDS ${KVX_PE_FIXTURES})

add_executable(hidlink_version_tests
    "${CMAKE_CURRENT_LIST_DIR}/VersionQueriesTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/AudioAssociationTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/os/common/PeVersionResourceTest.cpp")
add_dependencies(hidlink_version_tests hidlink_pe_fixtures)
target_compile_definitions(hidlink_version_tests PRIVATE KVX_PE_FIXTURE_DIR="${KVX_PE_FIXTURE_DIR}")
target_include_directories(hidlink_version_tests PRIVATE "${PROJECT_SOURCE_DIR}/hidlink/src")
target_link_libraries(hidlink_version_tests PRIVATE hidlink_sim_static GTest::gtest_main kvx_warnings)
gtest_discover_tests(hidlink_version_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)

# The product library on Linux, through its exports only.
add_executable(hidlink_version_wine_tests "${CMAKE_CURRENT_LIST_DIR}/VersionWinePrefixTest.cpp")
add_dependencies(hidlink_version_wine_tests hidlink_pe_fixtures)
target_compile_definitions(hidlink_version_wine_tests PRIVATE KVX_PE_FIXTURE_DIR="${KVX_PE_FIXTURE_DIR}")
target_link_libraries(hidlink_version_wine_tests PRIVATE hidlink GTest::gtest_main kvx_warnings)
gtest_discover_tests(hidlink_version_wine_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
