#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, configures a build for
# the prefix /usr without tests or demo, builds it and runs cpack -G DEB.
#   scripts/package.sh [BUILD_FOLDER] [-DTUNNELRY_...=VALUE ...]
# BUILD_FOLDER defaults to the source's build/package; the package lands in it, named
# <TUNNELRY_PACKAGE_NAME>_<version>_<arch>.deb, and its path is printed last.
set -euo pipefail
TUNNELRY_BUILD=$(cd "$(dirname "$0")/.." && pwd)/build/package
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  TUNNELRY_BUILD=$(realpath -m "$1")
  shift
fi
source "$(dirname "$0")/common.sh"
install_missing_packages
configure_and_build -DCMAKE_INSTALL_PREFIX=/usr -DTUNNELRY_BUILD_TESTS=OFF -DTUNNELRY_BUILD_DEMO=OFF "$@"
cd "$TUNNELRY_BUILD"
rm -f -- *.deb
cpack -G DEB >cpack.log || { cat cpack.log >&2; exit 1; }
ls "$TUNNELRY_BUILD"/*.deb
