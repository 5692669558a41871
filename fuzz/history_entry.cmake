# The update history's line reader. Seeds in corpus/history_entry: a done
# entry, a failed one with unknown versions, one with escapes and UTF-8.
kvx_add_fuzzer(fuzz_history_entry
    "${CMAKE_CURRENT_LIST_DIR}/FuzzHistoryEntry.cpp"
    "${PROJECT_SOURCE_DIR}/updater/record/UpdateHistory.cpp"
    "${PROJECT_SOURCE_DIR}/updater/record/JsonLine.cpp"
    "${PROJECT_SOURCE_DIR}/updater/os/linux/HistoryFile.cpp")
target_include_directories(fuzz_history_entry PRIVATE "${PROJECT_SOURCE_DIR}/updater")
target_link_libraries(fuzz_history_entry PRIVATE kvx_juce_core)
