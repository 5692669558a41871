# Version resources for the Windows binaries: each carries the project
# version (file and product, as numbers and as text) and its names, as the
# program's own resource does (updater/app/windows/KVXUpdateProgram.rc.in).

# The manifests' processorArchitecture.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KVX_WINDOWS_ARCHITECTURE x86)
else()
    set(KVX_WINDOWS_ARCHITECTURE amd64)
endif()

# kvx_windows_version_resource(<target> DESCRIPTION <text> PRODUCT <name> [MANIFEST <template>])
# Adds a version resource to a DLL or an executable, after its OUTPUT_NAME is
# set; MANIFEST names a manifest template to configure and embed as well.
function(kvx_windows_version_resource target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION;PRODUCT;MANIFEST" "")
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
        set(KVX_RC_FILE_TYPE VFT_DLL)
        set(KVX_RC_ORIGINAL_FILENAME "${name}.dll")
    else()
        set(KVX_RC_FILE_TYPE VFT_APP)
        set(KVX_RC_ORIGINAL_FILENAME "${name}.exe")
    endif()
    set(KVX_RC_INTERNAL_NAME "${name}")
    set(KVX_RC_DESCRIPTION "${arg_DESCRIPTION}")
    set(KVX_RC_PRODUCT "${arg_PRODUCT}")

    set(folder "${CMAKE_CURRENT_BINARY_DIR}/windows/${target}")
    set(KVX_RC_MANIFEST "")
    if(arg_MANIFEST)
        configure_file("${arg_MANIFEST}" "${folder}/${name}.manifest" @ONLY)
        set(KVX_RC_MANIFEST "CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST \"${name}.manifest\"")
    endif()
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/VersionInfo.rc.in" "${folder}/${name}.rc" @ONLY)
    target_sources(${target} PRIVATE "${folder}/${name}.rc")
    if(arg_MANIFEST)
        set_source_files_properties("${folder}/${name}.rc" PROPERTIES OBJECT_DEPENDS "${folder}/${name}.manifest")
    endif()
endfunction()
