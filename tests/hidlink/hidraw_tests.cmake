# Unit tests of the hidraw services' pure parts (report descriptors, interface
# paths, report framing), compiled from their sources: they make no system calls.
set(HIDRAW_PARTS_DIR "${PROJECT_SOURCE_DIR}/hidlink/os/linux")
add_executable(hidlink_hidraw_tests
    "${CMAKE_CURRENT_LIST_DIR}/ReportDescriptorTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidrawFramingTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidrawInterfacePathTest.cpp"
    "${HIDRAW_PARTS_DIR}/ReportDescriptor.cpp"
    "${HIDRAW_PARTS_DIR}/HidrawFraming.cpp"
    "${HIDRAW_PARTS_DIR}/HidrawInterfacePath.cpp")
target_include_directories(hidlink_hidraw_tests PRIVATE "${HIDRAW_PARTS_DIR}" "${PROJECT_SOURCE_DIR}/tests/kernel")
target_link_libraries(hidlink_hidraw_tests PRIVATE GTest::gtest_main kvx_warnings)
gtest_discover_tests(hidlink_hidraw_tests DISCOVERY_TIMEOUT 30)
