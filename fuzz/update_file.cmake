kvx_add_fuzzer(fuzz_update_file
    "${CMAKE_CURRENT_LIST_DIR}/FuzzUpdateFile.cpp"
    "${PROJECT_SOURCE_DIR}/updater/files/UpdateFileFormat.cpp"
    "${PROJECT_SOURCE_DIR}/updater/files/Crc16.cpp")
target_include_directories(fuzz_update_file PRIVATE "${PROJECT_SOURCE_DIR}/updater")
target_link_libraries(fuzz_update_file PRIVATE kvx_protocol)
