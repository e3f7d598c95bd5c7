# Runs first in every installation of this tree (cmake --install, cpack):
# refuses a prefix other than the configured one before any file is copied.
# The program finds its helper and resources beside itself, but the polkit
# action's exec.path, client.conf's CA path and the command search list hold
# the configured prefix, so an installation elsewhere would be half working.
# DESTDIR stages an installation for the configured prefix, and is accepted.
string(REGEX REPLACE "(.)/+$" "\\1" tunnelry_install_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" tunnelry_configured_prefix "${tunnelry_configured_prefix}")
if(NOT tunnelry_install_prefix STREQUAL tunnelry_configured_prefix)
  message(FATAL_ERROR
    "This build is configured for the prefix ${tunnelry_configured_prefix} and has its paths compiled in; "
    "it installs nowhere else, and nothing was installed. For ${CMAKE_INSTALL_PREFIX}, configure a build "
    "with -DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX}. To stage an installation, use DESTDIR.")
endif()
