# The udev rule that lets a desktop user reach the controllers. udev reads
# rules only from /usr/lib/udev/rules.d (packages) and /etc/udev/rules.d
# (local administration), never from below /usr/local: a package build
# (prefix /usr) installs it with the system's rules, any other prefix into
# /etc, where it takes effect as well. KVX_UDEV_RULES_DIR overrides both.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(KVX_UDEV_RULES_DEFAULT "/usr/lib/udev/rules.d")
else()
    set(KVX_UDEV_RULES_DEFAULT "/etc/udev/rules.d")
endif()
set(KVX_UDEV_RULES_DIR "${KVX_UDEV_RULES_DEFAULT}" CACHE PATH "Where cmake --install puts the controllers' udev rule")
install(FILES "${CMAKE_CURRENT_LIST_DIR}/70-kvx-controllers.rules" DESTINATION "${KVX_UDEV_RULES_DIR}" COMPONENT kvx-update)
