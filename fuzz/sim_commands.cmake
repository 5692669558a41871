kvx_add_fuzzer(fuzz_sim_commands "${CMAKE_CURRENT_LIST_DIR}/FuzzSimCommands.cpp")
target_include_directories(fuzz_sim_commands PRIVATE "${PROJECT_SOURCE_DIR}/sim/src")
target_link_libraries(fuzz_sim_commands PRIVATE kvx_sim_devices)
