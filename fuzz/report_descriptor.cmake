kvx_add_fuzzer(fuzz_report_descriptor
    "${CMAKE_CURRENT_LIST_DIR}/FuzzReportDescriptor.cpp"
    "${PROJECT_SOURCE_DIR}/hidlink/os/linux/ReportDescriptor.cpp")
target_include_directories(fuzz_report_descriptor PRIVATE "${PROJECT_SOURCE_DIR}/hidlink/os/linux")
