#!/usr/bin/env bash
# Times brellin-get against curl fetching one file from vsftpd on loopback, everything on tmpfs, and checks
# every copy byte for byte. Run as root (vsftpd drops to its own users):
#   bench/ftp-bench.sh build/release/bin/brellin-get [SIZE_MIB] [RUNS]
set -euo pipefail
brellin=$(realpath "${1:?usage: $0 BRELLIN_GET [SIZE_MIB] [RUNS]}")
size_mib=${2:-1024}
runs=${3:-3}
scratch=$(mktemp -d /dev/shm/brellin-ftp-bench.XXXXXX)
vsftpd_pid=
cleanup() {
    if [ -n "$vsftpd_pid" ]; then kill "$vsftpd_pid" 2>/dev/null || true; wait "$vsftpd_pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"
mkdir -p "$scratch/root" "$scratch/empty" "$scratch/home"
chmod 755 "$scratch/root" "$scratch/empty"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$scratch/root/file.bin"
chmod 644 "$scratch/root/file.bin"
expected=$(sha256sum < "$scratch/root/file.bin" | cut -d' ' -f1)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$scratch/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$scratch/root
secure_chroot_dir=$scratch/empty
seccomp_sandbox=NO
max_clients=200
max_per_ip=0
EOF
/usr/sbin/vsftpd "$scratch/vsftpd.conf" &
vsftpd_pid=$!
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
url="ftp://127.0.0.1:$port/file.bin"

# One timed run: wall seconds and CPU seconds (user + system) of the command, then the copy is checked.
timed() {
    local out=$1
    shift
    rm -rf "$out" "$scratch/home"
    mkdir -p "$out" "$scratch/home"
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -f '%U %S' -o "$scratch/cpu" "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    local got
    got=$(sha256sum < "$out/file.bin" | cut -d' ' -f1)
    [ "$got" = "$expected" ] || { echo "copy differs: $*" >&2; exit 1; }
    echo "$(echo "$end - $start" | bc) $(awk '{print $1 + $2}' "$scratch/cpu")"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

printf '| tool | connections | wall s (median of %d) | MiB/s | CPU s |\n|---|---|---|---|---|\n' "$runs"
for tool in curl brellin-1 brellin-8; do
    : > "$scratch/walls"
    : > "$scratch/cpus"
    for _ in $(seq "$runs"); do
        case $tool in
        curl) result=$(timed "$scratch/out" curl -s -o "$scratch/out/file.bin" "$url") ;;
        brellin-*)
            result=$(HOME=$scratch/home XDG_DATA_HOME=$scratch/home/data XDG_CONFIG_HOME=$scratch/home/config \
                timed "$scratch/out" "$brellin" "$url" -c "${tool#brellin-}" -o "$scratch/out" -q) ;;
        esac
        echo "${result% *}" >> "$scratch/walls"
        echo "${result#* }" >> "$scratch/cpus"
    done
    wall=$(median < "$scratch/walls")
    cpu=$(median < "$scratch/cpus")
    conns=1
    [ "$tool" = brellin-8 ] && conns=8
    name=${tool%%-*}
    [ "$name" = brellin ] && name=brellin-get
    printf '| %s | %s | %.2f | %.0f | %.2f |\n' "$name" "$conns" "$wall" "$(echo "$size_mib / $wall" | bc -l)" "$cpu"
done
