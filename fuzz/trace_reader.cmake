# The session trace's reader, which the simulated controller replays from.
# Seeds in corpus/trace_reader: a whole update with its restart, a transfer
# that failed when the controller left, one whose last command failed to go out.
kvx_add_fuzzer(fuzz_trace_reader "${CMAKE_CURRENT_LIST_DIR}/FuzzTraceReader.cpp")
target_include_directories(fuzz_trace_reader PRIVATE "${PROJECT_SOURCE_DIR}/sim/src")
target_link_libraries(fuzz_trace_reader PRIVATE kvx_sim_devices)
