# KVX_SANITIZE is one of: "", "address" (ASan + UBSan), "thread" (TSan).
set(KVX_SANITIZE "" CACHE STRING "Sanitizer set for the whole build: address or thread")

if(KVX_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(KVX_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KVX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KVX_SANITIZE must be empty, address or thread")
endif()

# Under the fuzz preset every library is built with coverage for libFuzzer;
# only the fuzz targets link the fuzzer's main.
if(KVX_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
