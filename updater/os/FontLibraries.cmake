# The Linux font lookup asks fontconfig for faces and opens them with FreeType,
# the same libraries the framework's Linux graphics already link.
if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(KVX_FONT_LIBS REQUIRED IMPORTED_TARGET fontconfig freetype2)
    target_link_libraries(kvx_updater_core PRIVATE PkgConfig::KVX_FONT_LIBS)
endif()
