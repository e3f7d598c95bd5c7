#!/usr/bin/env bash
# The installed program and the Debian package, checked with Debian's own
# tools: desktop-file-validate, appstreamcli, xmllint against polkit's DTD,
# dpkg-deb.
#   package-test.sh installed-tree SOURCE BUILD   DESTDIR installation of BUILD
#   package-test.sh debian-package SOURCE BUILD   scripts/package.sh, then the .deb
#   package-test.sh provider-package SOURCE BUILD README's provider build, then its .deb
# Nothing is installed on the machine itself: installations go to temporary
# folders (DESTDIR, dpkg-deb -x).
set -euo pipefail
case_name=$1 source_dir=$(realpath "$2") build_dir=$(realpath "$3")
source "$source_dir/scripts/checks.sh"

polkit_dtd=/usr/share/polkit-1/policyconfig-1.dtd

cache_value() {  # BUILD NAME
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# The files an installation holds, relative to its root, for a prefix, the
# right's name, the AppStream id and whether a provider CA is built in.
expected_files() {  # PREFIX APP_ID HAS_CA
  local p=${1#/}
  printf '%s\n' "$p/bin/tunnelry" \
    "$p/libexec/tunnelry/tunnelry-helper" "$p/libexec/tunnelry/kextload" "$p/libexec/tunnelry/kextunload" \
    "$p/libexec/tunnelry/tunnelry-dns" "$p/libexec/tunnelry/tunnelry-guard" \
    "$p/share/tunnelry/client.conf" "$p/share/tunnelry/openvpn" \
    "usr/share/polkit-1/actions/org.tunnelry.client.policy" \
    "$p/share/applications/tunnelry.desktop" \
    "$p/share/icons/hicolor/scalable/apps/tunnelry.svg" \
    "$p/share/metainfo/$2.metainfo.xml"
  [ "$3" = yes ] && echo "$p/share/tunnelry/provider-ca.pem"
  return 0
}

# Every path in place, nothing else, with the modes a root-run helper needs;
# the texts that name paths name the prefix; the validators accept the files.
check_tree() {  # ROOT PREFIX RIGHT_NAME APP_ID HAS_CA OWNER BUILD
  local root=$1 prefix=$2 right=$3 app_id=$4 has_ca=$5 owner=$6 build=$7
  (cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$work/found"
  expected_files "$prefix" "$app_id" "$has_ca" | sort >"$work/expected"
  diff -u "$work/expected" "$work/found" >&2 || fail "the installation holds other files than expected"

  local f mode
  for f in bin/tunnelry libexec/tunnelry/tunnelry-helper libexec/tunnelry/kextload libexec/tunnelry/kextunload \
    libexec/tunnelry/tunnelry-dns libexec/tunnelry/tunnelry-guard; do
    mode=$(stat -c '%a %u' "$root$prefix/$f")
    [ "$mode" = "755 $owner" ] || fail "$prefix/$f has mode and owner $mode, expected 755 $owner"
  done
  for f in share/tunnelry/client.conf share/applications/tunnelry.desktop \
    share/icons/hicolor/scalable/apps/tunnelry.svg "share/metainfo/$app_id.metainfo.xml"; do
    mode=$(stat -c '%a %u' "$root$prefix/$f")
    [ "$mode" = "644 $owner" ] || fail "$prefix/$f has mode and owner $mode, expected 644 $owner"
  done
  # No folder on the way to the helper may be writable by group or others.
  f=$prefix/libexec/tunnelry
  while [ "$f" != / ]; do
    [ -n "$(find "$root$f" -maxdepth 0 -perm /022)" ] && fail "$f is writable by group or others"
    f=$(dirname "$f")
  done
  f=$(readlink "$root$prefix/share/tunnelry/openvpn")
  case $f in /*/openvpn) [ -x "$f" ] || fail "share/tunnelry/openvpn links to $f, which is no program" ;;
  *) fail "share/tunnelry/openvpn links to $f, not to the system's OpenVPN" ;; esac

  local policy=$root/usr/share/polkit-1/actions/org.tunnelry.client.policy
  xmllint --noout --dtdvalid "$polkit_dtd" "$policy" || fail "xmllint rejects the polkit action"
  grep -q "<action id=\"$right\">" "$policy" || fail "the polkit action's id is not $right"
  grep -q "exec.path\">$prefix/libexec/tunnelry/tunnelry-helper<" "$policy" ||
    fail "the polkit action's exec.path is not $prefix/libexec/tunnelry/tunnelry-helper"
  grep -qx "ca $prefix/share/tunnelry/provider-ca.pem" "$root$prefix/share/tunnelry/client.conf" ||
    fail "client.conf's ca line does not name $prefix/share/tunnelry/provider-ca.pem"
  for f in up down; do
    grep -qx "$f $prefix/libexec/tunnelry/tunnelry-dns" "$root$prefix/share/tunnelry/client.conf" ||
      fail "client.conf's $f line does not name $prefix/libexec/tunnelry/tunnelry-dns"
  done
  # The compiler may build a text from immediate values rather than keep
  # it whole in the binary, so the compiled-in values are read from the
  # header they are compiled from.
  grep -qxF "#define TUNNELRY_COMMAND_SEARCH_LIST \"/usr/sbin:/usr/bin:/sbin:/bin:$prefix/libexec/tunnelry\"" \
    "$build/src/generated/BuildConfig.h" ||
    fail "the program's command search list does not end with $prefix/libexec/tunnelry"

  local desktop=$root$prefix/share/applications/tunnelry.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects tunnelry.desktop"
  grep -qx 'Icon=tunnelry' "$desktop" || fail "the desktop entry does not name the icon tunnelry"
  grep -qx 'MimeType=x-scheme-handler/tnyvpn;' "$desktop" || fail "the desktop entry does not declare tnyvpn:"
  xmllint --noout "$root$prefix/share/icons/hicolor/scalable/apps/tunnelry.svg" || fail "the icon is no XML"
  appstreamcli validate --no-net "$root$prefix/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli rejects the metainfo"
  # The tree as a whole: metainfo, desktop entry and icon belong together.
  appstreamcli validate-tree --no-net "$root$prefix" || fail "appstreamcli rejects the installed tree"
}

# What the Debian package says of itself and holds.
check_package() {  # DEB NAME PREFIX RIGHT_NAME APP_ID HAS_CA (the build is the package's folder)
  local deb=$1 name=$2 version arch
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$(dirname "$deb")/CPackConfig.cmake")
  arch=$(dpkg --print-architecture)
  [ "$(basename "$deb")" = "${name}_${version}_${arch}.deb" ] || fail "the package is named $(basename "$deb")"
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  [ "$(dpkg-deb --field "$deb" Package)" = "$name" ] || fail "Package is not $name"
  local depends
  depends=$(dpkg-deb --field "$deb" Depends)
  local need
  for need in 'openvpn' 'pkexec | policykit-1' 'psmisc' 'kmod' 'libqt6core6' 'libqt6gui6' 'libqt6widgets6' \
    'libqt6keychain1' 'libcurl4' 'libminizip1'; do
    case ", $depends," in *", $need"[\ ,]*) ;; *) fail "Depends lacks $need: $depends" ;; esac
  done
  # No maintainer script: the desktop's triggers do their work.
  dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$work/control-files"
  printf '%s\n' control md5sums >"$work/control-expected"
  diff -u "$work/control-expected" "$work/control-files" >&2 || fail "the package has maintainer scripts"
  # Everything belongs to root, and nothing is writable by group or others
  # but the link to OpenVPN, whose modes mean nothing.
  dpkg-deb --contents "$deb" | awk '$2 != "root/root" || ($1 !~ /^l/ && $1 ~ /^.....w|^........w/) { print }' \
    >"$work/bad-entries"
  [ ! -s "$work/bad-entries" ] || fail "entries not owned by root or writable by group or others: $(cat "$work/bad-entries")"
  mkdir "$work/unpacked"
  dpkg-deb -x "$deb" "$work/unpacked"
  check_tree "$work/unpacked" "$3" "$4" "$5" "$6" "$(id -u)" "$(dirname "$deb")"
}

case $case_name in
installed-tree)
  # This build, installed into a temporary DESTDIR for the prefix it was
  # configured with; another prefix is refused before anything is copied.
  prefix=$(cache_value "$build_dir" CMAKE_INSTALL_PREFIX)
  DESTDIR=$work/root cmake --install "$build_dir" >/dev/null
  has_ca=no
  [ -n "$(cache_value "$build_dir" TUNNELRY_OPENVPN_CA)" ] && has_ca=yes
  check_tree "$work/root" "$prefix" "$(cache_value "$build_dir" TUNNELRY_AUTHORIZATION_RIGHT_NAME)" \
    "$(cache_value "$build_dir" TUNNELRY_APP_ID)" "$has_ca" "$(id -u)" "$build_dir"
  if DESTDIR=$work/elsewhere cmake --install "$build_dir" --prefix "$work/other-prefix" >"$work/refusal" 2>&1; then
    fail "an installation to another prefix went through"
  fi
  grep -q "installs nowhere else, and nothing was installed" "$work/refusal" || fail "no refusal text: $(cat "$work/refusal")"
  [ ! -e "$work/elsewhere" ] || fail "a refused installation left files: $(find "$work/elsewhere" -type f)"
  ;;
debian-package)
  # The package that README's Install section builds, made in a tree of
  # this test's own.
  "$source_dir/scripts/package.sh" "$build_dir/package-tree" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; exit 1; }
  deb=$(tail -n 1 "$work/package.log")
  check_package "$deb" tunnelry /usr org.tunnelry.client.configure-network org.tunnelry.tunnelry no
  # A build for /usr/local makes no Debian package.
  if (cd "$build_dir" && cpack -G DEB -B "$work/local-package" >"$work/local.log" 2>&1); then
    [ "$(cache_value "$build_dir" CMAKE_INSTALL_PREFIX)" = /usr ] || fail "cpack packaged a build for another prefix than /usr"
  else
    grep -q "A Debian package installs under /usr" "$work/local.log" || fail "cpack failed otherwise: $(tail -n 5 "$work/local.log")"
  fi
  ;;
provider-package)
  # README's provider build, pasted as it stands into a folder that holds the
  # source and a provider's key and CA, as a provider's would.
  mkdir "$work/src"
  for entry in "$source_dir"/*; do
    [ "$(basename "$entry")" = build ] || ln -s "$entry" "$work/src/"
  done
  "$source_dir/scripts/readme-block.sh" provider-key "$source_dir/README.md" >"$work/provider-key.sh"
  "$source_dir/scripts/readme-block.sh" provider-build "$source_dir/README.md" >"$work/provider-build.sh"
  cd "$work/src"
  openssl genpkey -algorithm ed25519 -out examplevpn-signing-key.pem
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /dev/null \
    -subj /CN=examplevpn-ca -days 2 -out examplevpn-ca.pem 2>/dev/null
  bash -euo pipefail "$work/provider-key.sh" || exit 1
  bash -euo pipefail "$work/provider-build.sh" >"$work/provider.log" 2>&1 || { cat "$work/provider.log" >&2; exit 1; }
  deb=$(tail -n 1 "$work/provider.log")
  check_package "$deb" examplevpn /usr com.example.vpn.configure-network com.example.vpn yes
  cmp -s "$work/unpacked/usr/share/tunnelry/provider-ca.pem" examplevpn-ca.pem || fail "the package does not hold the provider's CA"
  config=$(dirname "$deb")/src/generated/BuildConfig.h
  grep -qxF '#define TUNNELRY_SERVICE_BASE_URL "https://vpn.example.com"' "$config" ||
    fail "the program does not hold the provider's service"
  grep -qxF "#define TUNNELRY_PACKAGE_PUBLIC_KEY \"$(cat examplevpn-package-key.hex)\"" "$config" ||
    fail "the program does not hold the provider's key"
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

end_checks "check(s)"
echo "all checks passed"
