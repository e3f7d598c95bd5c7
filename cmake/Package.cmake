# The Debian package of this build: "cpack -G DEB" in a tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does both). It holds
# exactly what "cmake --install" puts in place, owned by root. Its name and
# fields come from the TUNNELRY_PACKAGE_* cache variables, so a provider's
# build makes its own package with the same step.
#
# No maintainer script: Debian's triggers already do what one would. Files
# under /usr/share/applications make desktop-file-utils run
# update-desktop-database, which registers the tnyvpn scheme handler in
# mimeinfo.cache, and files under /usr/share/icons/hicolor make
# hicolor-icon-theme refresh the icon cache, each where that package is
# installed, at installation and at removal alike.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TUNNELRY_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TUNNELRY_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-window VPN client for a provider's OpenVPN service")
set(CPACK_PACKAGE_DESCRIPTION "Gets an account for a one-time code or from a tnyvpn: activation link,
fetches the provider's server list and runs the system's OpenVPN with the
rights that polkit grants once at launch.")

# Staged with DESTDIR under the configured prefix, which the installation
# checks, so the polkit action's absolute folder is staged as well.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_TUNNELRY_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TUNNELRY_PACKAGE_HOMEPAGE})
# The libraries (Qt 6, QtKeychain, libcurl, minizip, OpenSSL, zlib) come
# from dpkg-shlibdeps; the programs that the program runs are named here:
# OpenVPN, pkexec for the root helper, killall and modprobe.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "openvpn, pkexec | policykit-1, psmisc, kmod")
# Without a Secret Service no password is kept. Without a polkit agent no
# rights are granted, but the agent belongs to the desktop session, which
# has its own: recommending one would make apt pick any of them (some pull
# in a whole other desktop's libraries) on a machine without a desktop.
# Without nftables the connection goes on with no leak guard.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin, nftables")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "polkit-1-auth-agent")
# Every build installs the same file names, so a provider's package and
# this one replace each other rather than clash.
set(CPACK_DEBIAN_PACKAGE_PROVIDES "tunnelry-client")
set(CPACK_DEBIAN_PACKAGE_CONFLICTS "tunnelry-client")
set(CPACK_DEBIAN_PACKAGE_REPLACES "tunnelry-client")

include(CPack)
