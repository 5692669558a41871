# Unit tests of the hidraw services' pure parts. Included by tests/hidlink/CMakeLists.txt.
add_executable(hidlink_hidraw_tests
    "${CMAKE_CURRENT_LIST_DIR}/ReportDescriptorTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidrawFramingTest.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidrawInterfacePathTest.cpp")
target_include_directories(hidlink_hidraw_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests/kernel")
target_link_libraries(hidlink_hidraw_tests PRIVATE hidlink_hidraw_parts GTest::gtest_main kvx_warnings)
gtest_discover_tests(hidlink_hidraw_tests DISCOVERY_TIMEOUT 30)
