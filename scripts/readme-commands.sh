#!/usr/bin/env bash
# README's commands as a newcomer runs them, on a throwaway Debian root (the
# fresh-machine check's), never on a machine of anyone's: it installs and
# removes the package, adds a user and runs ./run as that user.
#   scripts/readme-commands.sh    (as root, from the top of the source; ./test runs it on such a root)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
block() { scripts/readme-block.sh "$1"; }
source "$root/scripts/checks.sh"
# apt-get answers its own question here, where nobody is at the keyboard.
printf 'APT::Get::Assume-Yes "true";\n' >"$work/apt.conf"
export APT_CONFIG=$work/apt.conf DEBIAN_FRONTEND=noninteractive

# Runs a command in a session of its own until its output holds a line, then
# ends the session; true if the line came within the seconds given.
run_until() {  # LOG TEXT SECONDS COMMAND...
  local log=$1 text=$2 seconds=$3 pid i
  shift 3
  setsid "$@" >"$log" 2>&1 &
  pid=$!
  for ((i = 0; i < seconds * 2; i++)); do
    grep -qF "$text" "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -TERM -- "-$pid" 2>/dev/null || true
  wait "$pid" || true
  cat "$log"
  grep -qF "$text" "$log"
}
# pkexec finds no polkit daemon here: Tunnelry says so in an alert, which
# nobody closes here, and in its log.
no_polkit="Tunnelry cannot ask for administrator rights: the polkit service does not answer"

# Every file of the machine but the volatile ones, before and after.
snapshot() {
  find / -xdev \( -path /root -o -path /tmp -o -path /var/tmp -o -path /var/log -o -path /var/cache \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /run -o -path /home \) -prune -o -print | sort
}

echo "== README: Install"
# The build's own packages first, so that what the package brings and takes
# is all that differs between the two snapshots.
(source scripts/common.sh && install_missing_packages)
# The user that starts the program, made before the snapshot as well.
id newcomer >/dev/null 2>&1 || useradd -m newcomer
snapshot >"$work/before"
block install >"$work/install.sh"
cat "$work/install.sh"
bash -euxo pipefail "$work/install.sh"
dpkg-query -W -f='${Status}\n' tunnelry | grep -q 'install ok installed' || fail "tunnelry is not installed"
dpkg -L tunnelry
for f in /usr/bin/tunnelry /usr/libexec/tunnelry/tunnelry-helper /usr/libexec/tunnelry/kextload \
  /usr/libexec/tunnelry/kextunload /usr/libexec/tunnelry/tunnelry-dns; do
  [ "$(stat -c '%U:%G %a' "$f")" = "root:root 755" ] || fail "$f is $(stat -c '%U:%G %a' "$f")"
done
[ -z "$(ldd /usr/bin/tunnelry | grep 'not found')" ] || fail "libraries missing: $(ldd /usr/bin/tunnelry | grep 'not found')"
# desktop-file-utils' trigger registers the scheme handler.
grep -qx 'x-scheme-handler/tnyvpn=tunnelry.desktop;' /usr/share/applications/mimeinfo.cache ||
  fail "the tnyvpn scheme handler is not registered: $(cat /usr/share/applications/mimeinfo.cache 2>&1)"
# The installed program starts for a user and asks for its rights. A
# network namespace of its own keeps it from reaching anything.
run_until "$work/installed.log" "$no_polkit" 120 unshare --net \
  setpriv --reuid=newcomer --regid=newcomer --init-groups env -i HOME=/home/newcomer PATH=/usr/bin:/bin \
  xvfb-run -a tunnelry || fail "the installed program did not ask pkexec for its rights"
pkaction --action-id org.tunnelry.client.configure-network --verbose 2>&1 | tee "$work/pkaction" || true
grep -q 'org.freedesktop.policykit.exec.path -> /usr/libexec/tunnelry/tunnelry-helper' "$work/pkaction" ||
  echo "note: pkaction needs a running polkitd; the action file was checked by xmllint in the tests"

echo "== README: uninstall"
block uninstall >"$work/uninstall.sh"
cat "$work/uninstall.sh"
bash -euxo pipefail "$work/uninstall.sh"
# What came with the package (its dependencies, marked automatic) goes too.
apt-get autoremove --purge -y -q
dpkg-query -W -f='${Status}\n' tunnelry 2>/dev/null | grep -q 'install ok installed' && fail "tunnelry is still installed"
grep -q 'tnyvpn' /usr/share/applications/mimeinfo.cache && fail "the tnyvpn scheme handler is still registered"
ls /var/lib/dpkg/info/tunnelry.* 2>/dev/null && fail "dpkg still keeps files of tunnelry"
snapshot >"$work/after"
# The caches that Debian's triggers rebuild may appear; nothing else may stay.
comm -13 "$work/before" "$work/after" |
  grep -vxE '/usr/share/applications/mimeinfo\.cache|/usr/share/icons/hicolor/icon-theme\.cache|/etc/ld\.so\.cache' \
    >"$work/left" || true
[ ! -s "$work/left" ] || fail "installing and removing left: $(cat "$work/left")"
comm -23 "$work/before" "$work/after" >"$work/gone"
[ ! -s "$work/gone" ] || fail "installing and removing took away: $(cat "$work/gone")"

echo "== README: ./run as a newcomer without root"
# A user of its own with a copy of the source; in a network namespace of
# this check's own, so the demo provider's port is this run's alone.
rm -rf /home/newcomer/tunnelry
mkdir /home/newcomer/tunnelry
tar -C "$root" --exclude=./build -c . | tar -C /home/newcomer/tunnelry -x
chown -R newcomer:newcomer /home/newcomer/tunnelry
block start | grep -x './run' >/dev/null || fail "README's first block does not start ./run"
run_until "$work/run.log" "$no_polkit" 600 unshare --net sh -c 'ip link set lo up
  exec setpriv --reuid=newcomer --regid=newcomer --init-groups env -i HOME=/home/newcomer PATH=/usr/bin:/bin \
    sh -c "cd ~/tunnelry && exec xvfb-run -a ./run"' >/dev/null || fail "Tunnelry did not ask pkexec for its rights"
tail -n 20 "$work/run.log"
grep -q 'Not root: the demo provider runs alone' "$work/run.log" || fail "./run did not start the demo without root"
grep -q 'Tunnelry demo provider on https://127.0.0.1:47443' "$work/run.log" || fail "./run did not start the demo provider"

end_checks "README check(s)"
echo "README's commands: all passed"
