# The JSON-line reader, alone and under the update history's line reader.
# Seeds in corpus/json_line: a done history entry, a failed one with unknown
# versions, one with escapes and UTF-8, a trace's header, surrogate pairs and
# numbers of each kind.
kvx_add_fuzzer(fuzz_json_line
    "${CMAKE_CURRENT_LIST_DIR}/FuzzJsonLine.cpp"
    "${PROJECT_SOURCE_DIR}/protocol/src/JsonLineReader.cpp"
    "${PROJECT_SOURCE_DIR}/protocol/src/Utf8Sequence.cpp"
    "${PROJECT_SOURCE_DIR}/updater/record/UpdateHistory.cpp"
    "${PROJECT_SOURCE_DIR}/updater/record/JsonLine.cpp"
    "${PROJECT_SOURCE_DIR}/updater/os/linux/HistoryFile.cpp")
target_include_directories(fuzz_json_line PRIVATE "${PROJECT_SOURCE_DIR}/updater")
target_link_libraries(fuzz_json_line PRIVATE kvx_juce_core kvx_protocol)
