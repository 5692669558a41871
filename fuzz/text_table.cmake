# The text-table reader. Seeds in corpus/text_table: a language table, the
# language list and a table of escapes, comments and odd line ends.
kvx_add_fuzzer(fuzz_text_table
    "${CMAKE_CURRENT_LIST_DIR}/FuzzTextTable.cpp"
    "${PROJECT_SOURCE_DIR}/updater/ui/TextTable.cpp")
target_include_directories(fuzz_text_table PRIVATE "${PROJECT_SOURCE_DIR}/updater")
target_link_libraries(fuzz_text_table PRIVATE kvx_juce_core)
