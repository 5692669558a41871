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

# The Linux device-change notices, run against a folder of the test's own.
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(NODE_WATCH_UDEV REQUIRED IMPORTED_TARGET libudev)
    add_executable(hidlink_node_watch_tests
        "${CMAKE_CURRENT_LIST_DIR}/NodeFolderWatchTest.cpp"
        "${HIDRAW_PARTS_DIR}/UdevNotifications.cpp")
    target_include_directories(hidlink_node_watch_tests PRIVATE
        "${HIDRAW_PARTS_DIR}" "${PROJECT_SOURCE_DIR}/hidlink/os")
    target_link_libraries(hidlink_node_watch_tests PRIVATE
        kvx_platform PkgConfig::NODE_WATCH_UDEV GTest::gtest_main kvx_warnings)
    gtest_discover_tests(hidlink_node_watch_tests DISCOVERY_TIMEOUT 30)
endif()
