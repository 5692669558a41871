# The pure parts of the hidraw services: report-descriptor parser, interface
# paths and report framing. No system calls, so unit tests and the fuzzer
# use them as they are. Included by hidlink/CMakeLists.txt.
add_library(hidlink_hidraw_parts STATIC
    "${CMAKE_CURRENT_LIST_DIR}/ReportDescriptor.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidrawFraming.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/HidrawInterfacePath.cpp")
set_target_properties(hidlink_hidraw_parts PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(hidlink_hidraw_parts PUBLIC "${CMAKE_CURRENT_LIST_DIR}")
target_link_libraries(hidlink_hidraw_parts PRIVATE kvx_warnings)
