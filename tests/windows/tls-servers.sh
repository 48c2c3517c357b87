#!/usr/bin/env bash
# Native TLS servers for the Windows suite's Schannel tests (a CTest fixture: the tests under wine cannot
# start Linux programs themselves). "start DIR" makes a private CA, a certificate for localhost and
# 127.0.0.1 and one for another host, and starts one openssl s_server for each on a free loopback port;
# DIR then holds ca.pem and "ports" (good other). "stop DIR" ends them.
set -euo pipefail
action=$1
dir=$2
case "$action" in
start)
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Brellin Test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    issue() { # name subjectAltName
        openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
        printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
        openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
            -extfile "$1.ext" 2>/dev/null
    }
    issue good "DNS:localhost,IP:127.0.0.1"
    issue other "DNS:elsewhere.invalid"
    ports=()
    for name in good other; do
        port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
        setsid openssl s_server -accept "127.0.0.1:$port" -cert "$name.pem" -key "$name.key" -www -quiet \
            </dev/null >"$name.log" 2>&1 &
        echo $! >>pids
        ports+=("$port")
    done
    # Ready once both accept connections.
    for port in "${ports[@]}"; do
        for _ in $(seq 50); do
            (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
            sleep 0.1
        done
    done
    echo "${ports[*]}" >ports
    ;;
stop)
    if [ -f "$dir/pids" ]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/pids"
        rm -f "$dir/pids"
    fi
    ;;
*)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
