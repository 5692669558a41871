# The project version is the one place the version is written; the program,
# its Windows resource and manifest, and the packages take it from here.
# Windows wants four numbers, so missing parts count as 0.
set(KVX_VERSION_PARTS)
foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
        list(APPEND KVX_VERSION_PARTS 0)
    else()
        list(APPEND KVX_VERSION_PARTS "${PROJECT_VERSION_${part}}")
    endif()
endforeach()
list(JOIN KVX_VERSION_PARTS "." KVX_VERSION_TEXT)
list(JOIN KVX_VERSION_PARTS "," KVX_VERSION_NUMBERS)
# For the scripts that name the downloads (scripts/release.sh).
set(KVX_VERSION "${KVX_VERSION_TEXT}" CACHE INTERNAL "The project version, four numbers")
