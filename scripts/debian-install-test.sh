#!/usr/bin/env bash
# Installs the Debian packages into a fresh minimal Debian 12 root, runs the programs there, then
# removes and purges them and checks that nothing of them is left:
#   scripts/debian-install-test.sh PACKAGE_DIR     (dovrixd_*.deb and dovrix_*.deb, scripts/package.sh)
# The root (debootstrap --variant=minbase with systemd, and apt's lists) is made once per machine
# and kept as ${XDG_CACHE_HOME:-$HOME/.cache}/dovrix/debian12-root.tar, beside the packages apt
# fetched for it (debian12-archives/), so that later runs download nothing; it is made again when
# missing. Runs on one machine take turns. Each run unpacks it into a temporary folder inside a mount namespace of its own, so
# nothing stays mounted however the run ends. Runs at the lowest priority (the tests beside it
# time the board's answers). Exit 77, with the reason, where root, debootstrap or the network
# (for a first root) are missing.
set -euo pipefail
skip() {
  echo "skipped: $*"
  exit 77
}
[ $# -eq 1 ] || {
  echo "usage: $0 PACKAGE_DIR" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || skip "not root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
if [ -z "${DOVRIX_INSTALL_TEST_NS:-}" ]; then
  unshare --mount --propagation private true 2>/dev/null || skip "no mount namespace (unshare)"
  DOVRIX_INSTALL_TEST_NS=1 exec nice -n 19 ionice -c 3 unshare --mount --propagation private "$0" "$@"
fi

pkgdir=$(realpath "$1")
keeper=$(echo "$pkgdir"/dovrixd_*_amd64.deb)
window=$(echo "$pkgdir"/dovrix_*_amd64.deb)
[ -f "$keeper" ] && [ -f "$window" ] || {
  echo "no dovrixd_*_amd64.deb and dovrix_*_amd64.deb in $pkgdir" >&2
  exit 1
}
version=$(dpkg-deb -f "$keeper" Version)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/dovrix
tarball=$cache/debian12-root.tar
archives=$cache/debian12-archives
mkdir -p "$archives/partial"
begin=$SECONDS
# One run at a time on a machine: runs share the root's tar and apt's package cache.
exec 9>"$cache/debian12.lock"
flock 9

# Runs a command in root $1 with a clean environment; the user's files (the config folder the
# simulated board registers in) go under /tmp there, which the comparisons leave out.
root_env=(/usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  HOME=/root XDG_CONFIG_HOME=/tmp/config LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
in_root() {
  local root=$1
  shift
  chroot "$root" "${root_env[@]}" "$@"
}
apt_options=(-y -q -o APT::Sandbox::User=root -o Dpkg::Options::=--force-unsafe-io)

# What a root needs mounted: /proc, a /dev of its own (the null devices bound in, a private
# pseudo-terminal instance for the simulated board), apt's package cache; and a resolver.
mount_root() {
  local root=$1 node
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=0755 dev "$root/dev"
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}
unmount_root() {
  local root=$1 m
  for m in var/cache/apt/archives dev proc; do
    ! mountpoint -q "$root/$m" || umount -R "$root/$m" || umount -R -l "$root/$m" || true
  done
}
# Removes a root folder, never crossing into a mount still there.
remove_root() {
  unmount_root "$1"
  rm -rf --one-file-system "$1"
}

make_root() {
  local work=$cache/debian12-root-work start=$SECONDS mirror
  remove_root "$work"
  mkdir -p "$work"
  # The host's own Debian archive, as apt knows it, else debootstrap's default.
  mirror=$(apt-cache policy 2>/dev/null | awk '$3 == "bookworm/main" && $4 == "amd64" {print $2; exit}')
  echo "Making the Debian 12 root (once per machine): $tarball"
  if ! debootstrap --variant=minbase --include=systemd --cache-dir="$archives" bookworm "$work" \
    $mirror >"$cache/debootstrap.log" 2>&1; then
    remove_root "$work"
    skip "debootstrap could not make the root (no network?): $(tail -n 1 "$cache/debootstrap.log")"
  fi
  # The suites the host takes its packages from (updates, security), so that the packages' version
  # needs are met as on the host.
  apt-cache policy 2>/dev/null | awk '$3 ~ /^bookworm[-a-z]*\/main$/ && $4 == "amd64" {
      split($3, s, "/"); print "deb " $2 " " s[1] " main" }' | sort -u >"$work/etc/apt/sources.list.new"
  [ -s "$work/etc/apt/sources.list.new" ] && mv "$work/etc/apt/sources.list.new" "$work/etc/apt/sources.list"
  rm -f "$work/etc/apt/sources.list.new"
  mount_root "$work"
  in_root "$work" apt-get "${apt_options[@]}" update >"$cache/debootstrap.log" 2>&1 || {
    remove_root "$work"
    skip "apt-get update failed in the new root (no network?)"
  }
  unmount_root "$work"
  rm -f "$work/etc/resolv.conf"
  tar -C "$work" -cf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  remove_root "$work"
  echo "Root made in $((SECONDS - start)) s: $(du -h "$tarball" | cut -f1) kept, $(du -sh "$archives" | cut -f1) of packages"
}

[ -f "$tarball" ] || make_root

root=$(mktemp -d "${TMPDIR:-/tmp}/dovrix-debian12.XXXXXX")
sim=""
panel=""
stop_programs() {
  local p
  for p in $panel $sim; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  panel=""
  sim=""
}
trap 'stop_programs; remove_root "$root"' EXIT
t0=$SECONDS
tar -C "$root" -xf "$tarball"
mount_root "$root"
run() { in_root "$root" "$@"; }
t_unpack=$((SECONDS - t0))

status=0
fail() {
  echo "FAILED: $*"
  status=1
}
# Every path of the root but the kernel's, the devices, apt's cache and the temporary folders.
listing() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/tmp -o \
    -path ./var/cache/apt -o -path ./run \) -prune -o -print) | sort
}
listing >"$root/tmp/before.txt"

t0=$SECONDS
cp "$keeper" "$window" "$root/tmp/"
install=(apt-get "${apt_options[@]}" install "/tmp/$(basename "$keeper")" "/tmp/$(basename "$window")")
if ! run "${install[@]}" >"$root/tmp/install.log" 2>&1; then
  # apt's lists in the kept root may be older than the archive: read them anew, once.
  run apt-get "${apt_options[@]}" update >>"$root/tmp/install.log" 2>&1 || true
  run "${install[@]}" >>"$root/tmp/install.log" 2>&1 || {
    cat "$root/tmp/install.log"
    echo "FAILED: apt-get install of the packages"
    exit 1
  }
fi
t_install=$((SECONDS - t0))
added=$(grep -c '^Setting up ' "$root/tmp/install.log" || true)

t0=$SECONDS
run dpkg -L dovrixd dovrix | grep -vx -e '/\.' -e '' | sort -u >"$root/tmp/files.txt"
cp "$root/tmp/files.txt" "$pkgdir/dpkg-L.txt"
for f in /usr/bin/dovrixd /usr/bin/dovrixctl /usr/bin/dovrix-sim /usr/bin/dovrix \
  /usr/lib/systemd/system/dovrixd.service /usr/lib/udev/rules.d/69-dovrix.rules \
  /etc/dovrix/dovrixd.conf /usr/share/applications/dovrix.desktop \
  /usr/share/bash-completion/completions/dovrixctl; do
  grep -qxF "$f" "$root/tmp/files.txt" || fail "$f is not installed"
done
pages=$(grep -c '^/usr/share/man/man[158]/dovrix.*\.gz$' "$root/tmp/files.txt" || true)
[ "$pages" -eq 5 ] || fail "$pages manual pages installed, not 5"

# The settings are a conffile whose checks are all commented out; the unit is neither enabled nor
# started by the package.
run dpkg-query -W -f='${Conffiles}\n' dovrixd | grep '^ /etc/dovrix/dovrixd.conf ' >/dev/null ||
  fail "/etc/dovrix/dovrixd.conf is not a conffile"
! grep -Eq '^[[:space:]]*check[[:space:]]*=' "$root/etc/dovrix/dovrixd.conf" ||
  fail "/etc/dovrix/dovrixd.conf has a check that is not commented out"
[ "$(run systemctl is-enabled dovrixd.service 2>/dev/null || true)" = disabled ] ||
  fail "dovrixd.service is enabled by the package"

# The programs run, with nothing built here.
[ "$(run dovrixctl --version)" = "dovrixctl $version" ] || fail "dovrixctl --version"
[ "$(run dovrix-sim --version)" = "dovrix-sim $version" ] || fail "dovrix-sim --version"
run dovrixd --help | grep '^Usage: dovrixd' >/dev/null || fail "dovrixd --help"
[ "$(run env QT_QPA_PLATFORM=offscreen dovrix --version)" = "dovrix $version" ] ||
  fail "dovrix --version (offscreen)"

# The simulated board on COM1 (for the window) and COM2 (for dovrixctl), in a config folder of
# the test's own; each step waits for what it needs, at most 20 s.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 200; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "no $what within 20 s"
  return 1
}
# (Started as chroot itself, so that $! is the program's process.)
chroot "$root" "${root_env[@]}" dovrix-sim --port 1 --second-port 2 >"$root/tmp/sim.log" 2>&1 &
sim=$!
if wait_for "simulated board on COM2" test -L "$root/tmp/config/Dovrix/ports/COM2"; then
  run dovrixctl --port 2 info >"$root/tmp/info.txt" 2>&1 || fail "dovrixctl --port 2 info: $(cat "$root/tmp/info.txt")"
  grep -q '^Name: *Dovrix-SIM$' "$root/tmp/info.txt" || fail "dovrixctl info: $(cat "$root/tmp/info.txt")"
  # The window, offscreen, polls the board on COM1.
  chroot "$root" "${root_env[@]}" QT_QPA_PLATFORM=offscreen dovrix >"$root/tmp/window.log" 2>&1 &
  panel=$!
  if wait_for "poll of the window on COM1" grep -q '^line 1 -> :' "$root/tmp/sim.log"; then
    echo "dovrixctl --port 2 info: $(grep '^Name:' "$root/tmp/info.txt"); the window polls COM1: $(grep -m1 '^line 1 -> :' "$root/tmp/sim.log")"
  else
    cat "$root/tmp/window.log"
  fi
fi
stop_programs

# The unit as systemd reads it there, and dovrixctl's completion under bash-completion.
if run test -x /usr/bin/systemd-analyze; then
  complaints=$(run systemd-analyze verify /usr/lib/systemd/system/dovrixd.service 2>&1 |
    grep -F dovrixd.service || true)
  [ -z "$complaints" ] || fail "systemd-analyze verify: $complaints"
  echo "systemd-analyze verify dovrixd.service: $( [ -z "$complaints" ] && echo "no complaints")"
fi
if run test -f /usr/share/bash-completion/bash_completion; then
  run bash -c '. /usr/share/bash-completion/bash_completion
    . /usr/share/bash-completion/completions/dovrixctl; complete -p dovrixctl' >/dev/null 2>&1 ||
    fail "the completion of dovrixctl does not load"
fi

# What an admin adds: the unit enabled, and the keeper's record as systemd keeps it for
# DynamicUser= (all of it goes at purge; the settings go with dpkg's conffile).
run systemctl enable dovrixd.service >/dev/null 2>&1 || fail "systemctl enable dovrixd"
mkdir -p "$root/var/lib/private/dovrix"
echo record >"$root/var/lib/private/dovrix/record"
ln -s private/dovrix "$root/var/lib/dovrix"
t_check=$((SECONDS - t0))

t0=$SECONDS
run apt-get "${apt_options[@]}" purge dovrix dovrixd >"$root/tmp/purge.log" 2>&1 ||
  fail "apt-get purge: $(tail -n 5 "$root/tmp/purge.log")"
# What came with them goes too, also what only the root's own packages recommend (systemd
# recommends dbus, which the window's libraries brought in).
run apt-get "${apt_options[@]}" -o APT::AutoRemove::RecommendsImportant=false autoremove --purge \
  >>"$root/tmp/purge.log" 2>&1 ||
  fail "apt-get autoremove --purge: $(tail -n 5 "$root/tmp/purge.log")"
t_purge=$((SECONDS - t0))
for p in dovrix dovrixd; do
  run dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -v not-installed >/dev/null &&
    fail "$p is still known to dpkg"
done
rm -f "$root/tmp/$(basename "$keeper")" "$root/tmp/$(basename "$window")"
left=$(cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp \) -prune -o -iname '*dovrix*' -print)
[ -z "$left" ] || fail "left after purge: $left"
# Every path the purge left that was not there before, but for apt's, dpkg's and the logs' own.
listing | comm -13 "$root/tmp/before.txt" - |
  grep -Ev '^\./var/(lib/(dpkg|apt|systemd/deb-systemd-helper-enabled)|log)(/|$)' >"$root/tmp/new.txt" || true
[ -s "$root/tmp/new.txt" ] && fail "left after purge: $(tr '\n' ' ' <"$root/tmp/new.txt")"

echo "Clean install of dovrixd and dovrix $version: root unpacked in $t_unpack s, installed with" \
  "$added packages in $t_install s, checked in $t_check s, purged in $t_purge s; $((SECONDS - begin)) s in all"
[ "$status" -eq 0 ] && echo "dpkg -L: $pkgdir/dpkg-L.txt"
exit "$status"
