# Read by cpack before it packages: a Debian package installs under /usr
# only (/usr/local belongs to the machine's administrator).
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_TUNNELRY_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "A Debian package installs under /usr, and this build is configured for "
    "${CPACK_TUNNELRY_INSTALL_PREFIX}: configure one with -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does).")
endif()
