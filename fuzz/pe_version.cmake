# The PE version reader. Seeds in corpus/pe_version: resource-only DLLs made
# from tests/hidlink/pe_fixtures with windres and ld (first byte 0: read as an
# image), and one version block cut out of such a file (first byte 1).
kvx_add_fuzzer(fuzz_pe_version
    "${CMAKE_CURRENT_LIST_DIR}/FuzzPeVersion.cpp"
    "${PROJECT_SOURCE_DIR}/hidlink/os/common/PeVersionResource.cpp")
target_include_directories(fuzz_pe_version PRIVATE "${PROJECT_SOURCE_DIR}/hidlink/os")
