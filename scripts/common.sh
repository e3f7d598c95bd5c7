# Shared by ./run and ./test: install what is missing, configure, build.
set -euo pipefail

TUNNELRY_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TUNNELRY_BUILD=${TUNNELRY_BUILD:-$TUNNELRY_ROOT/build}

tunnelry_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qtkeychain-qt6-dev libcurl4-openssl-dev libssl-dev
  libminizip-dev zlib1g-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  openvpn pkexec gnome-keyring dbus dbus-x11 xvfb xauth
  iproute2 psmisc procps openssl ca-certificates kmod
  dpkg-dev file desktop-file-utils appstream libxml2-utils polkitd
  at-spi2-core python3 python3-gi gir1.2-atspi-2.0 imagemagick
  dunst dnsmasq-base systemd
  # the spoken walk: the real screen reader, speaking into a file
  orca speech-dispatcher
  # the leak guard's table and its lab's probes
  nftables curl
  # fuzzing (clang's libFuzzer and sanitizers) and the benchmarks
  clang libclang-rt-14-dev llvm libbenchmark-dev
)

install_missing_packages() {
  local missing=()
  for p in "${tunnelry_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Tunnelry needs these Debian packages, which are missing. As root, run:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 2
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The real systemd-resolved for the tests, unpacked into the build and never
# installed: its package's scripts would take over the machine's resolver.
# The same version as the installed systemd, whose libsystemd-shared it links.
fetch_systemd_resolved() {
  local folder=$TUNNELRY_BUILD/systemd-resolved
  local version
  version=$(dpkg-query -W -f='${Version}' systemd 2>/dev/null) || return 0
  [ "$(cat "$folder/version" 2>/dev/null)" = "$version" ] && return 0
  rm -rf "$folder" && mkdir -p "$folder/download"
  if ! (cd "$folder/download" && { apt-get download -q "systemd-resolved=$version" ||
        { [ "$(id -u)" -eq 0 ] && apt-get update -q && apt-get download -q "systemd-resolved=$version"; }; }); then
    echo "systemd-resolved $version could not be downloaded; its tests will be skipped" >&2
    return 0
  fi
  dpkg-deb -x "$folder"/download/systemd-resolved_*.deb "$folder/root"
  printf '%s\n' "$version" >"$folder/version"
}

configure_and_build() {
  cmake -S "$TUNNELRY_ROOT" -B "$TUNNELRY_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$TUNNELRY_BUILD" --parallel "$(nproc)"
}
