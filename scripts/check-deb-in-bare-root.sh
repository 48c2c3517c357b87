#!/usr/bin/env bash
# Opt-in (it fetches a Debian base system, so it is not part of scripts/test.sh): builds the Debian
# package, makes a bare Debian 12 root with debootstrap, installs the package there with apt (which
# brings its dependencies) and runs brellin-get from it: a download from a web server on loopback,
# checked byte for byte, and the desktop program's libraries all found. Run as root.
#   scripts/check-deb-in-bare-root.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
command -v debootstrap >/dev/null ||
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends debootstrap

work=$(mktemp -d /var/tmp/brellin-bare.XXXXXX)
chroot_dir=$work/root
server_pid=
cleanup() {
    [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
    for mount in proc dev/pts dev; do umount -l "$chroot_dir/$mount" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

echo "== package =="
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >/dev/null)
deb=$(ls "$work"/brellin_*.deb)
echo "$deb"

echo "== bare Debian 12 root =="
debootstrap --variant=minbase bookworm "$chroot_dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; exit 1; }
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
mount --bind /dev/pts "$chroot_dir/dev/pts"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$deb" "$chroot_dir/tmp/"

echo "== install =="
chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c "apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends /tmp/$(basename "$deb")" \
    >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }
tail -3 "$work/install.log"

echo "== run =="
# A file served on loopback from outside the root; the root shares this machine's network.
mkdir -p "$work/www"
head -c 3000000 /dev/urandom >"$work/www/sample.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    sleep 0.2
done
chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root sh -c \
    "mkdir -p /root/out && brellin-get http://127.0.0.1:$port/sample.bin -c 4 -o /root/out -q"
cmp "$work/www/sample.bin" "$chroot_dir/root/out/sample.bin"
echo "brellin-get in the bare root: the file arrived intact"
missing=$(chroot "$chroot_dir" sh -c 'ldd /usr/bin/brellin /usr/bin/brellin-get' | grep 'not found' || true)
[ -z "$missing" ] || { echo "missing libraries: $missing" >&2; exit 1; }
echo "brellin: every library found"
# The desktop program starts and keeps running (on Qt's offscreen platform) until it is stopped.
status=0
chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root XDG_RUNTIME_DIR=/tmp QT_QPA_PLATFORM=offscreen \
    timeout 8 brellin -autostart >"$work/brellin.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$work/brellin.log" >&2; echo "brellin ended with $status" >&2; exit 1; }
echo "brellin: started and ran until stopped"
chroot "$chroot_dir" sh -c 'test -f /usr/share/applications/net.ostrel.Brellin.desktop && man -w brellin >/dev/null 2>&1 || test -f /usr/share/man/man1/brellin.1.gz'
echo "bare root: passed"
