#!/bin/bash
# The SChannel TLS channel under wine against nginx and a small Python TLS peer on 127.0.0.1.
# Makes a test CA and server certificates (good, expired, another name), builds
# tls_schannel_test.exe with mingw-w64, runs the CA-file cases in a new WINEPREFIX, adds the test
# CA to that prefix's ROOT store, runs the system-trust cases, and holds the channel's word on
# resumed sessions against nginx's log.
#   tests/win32/run_tls_test.sh [work-folder]     (default: a new folder under $TMPDIR)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-$(mktemp -d "${TMPDIR:-/tmp}/wf-schannel.XXXXXX")}
mkdir -p "$work"
work=$(cd "$work" && pwd)
chmod 755 "$work"

CXX=${CXX_MINGW:-x86_64-w64-mingw32-g++-posix}
WINE=$(command -v wine64 || true)
[ -n "$WINE" ] || [ ! -x /usr/lib/wine/wine64 ] || WINE=/usr/lib/wine/wine64
[ -n "$WINE" ] || WINE=$(command -v wine || true)
for tool in "$CXX" nginx openssl python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -n "$WINE" ] || { echo "SKIP: wine is not installed"; exit 77; }

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# --- certificates ---------------------------------------------------------------------------------
cd "$work"
mkdir -p ca/new www
: > ca/index.txt
echo 1000 > ca/serial
cat > ca.cnf <<EOF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = $work/ca
database = \$dir/index.txt
new_certs_dir = \$dir/new
serial = \$dir/serial
default_md = sha256
policy = any_name
unique_subject = no
[ any_name ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF
quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*"; "$@"; exit 1; }; }
make_ca() {  # name CN
    quiet openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
        -subj "/CN=$2" -config ca.cnf -extensions ca_ext
}
make_ca ca "WayfetchTote test CA"
make_ca otherca "WayfetchTote other CA"
cat otherca.pem ca.pem > bundle.pem
issue() {  # name CN SAN [start end]
    quiet openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" -config ca.cnf
    printf 'basicConstraints = CA:false\nkeyUsage = digitalSignature, keyEncipherment\n'\
'extendedKeyUsage = serverAuth\nsubjectAltName = %s\n' "$3" > "$1.ext"
    local dates=(-days 30)
    [ $# -lt 5 ] || dates=(-startdate "$4" -enddate "$5")
    quiet openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
        -extfile "$1.ext" "${dates[@]}"
}
issue good localhost "DNS:localhost, IP:127.0.0.1"
issue expired expired.localhost "DNS:expired.localhost" 20200101000000Z 20200201000000Z
issue wrong other.example "DNS:other.example"

head -c $((2 * 1024 * 1024 + 12345)) /dev/urandom > www/big.bin
echo "a small file over TLS" > www/small.txt

# --- servers --------------------------------------------------------------------------------------
free_ports() {
    python3 -c 'import socket
ss=[socket.socket() for _ in range(5)]
[s.bind(("127.0.0.1",0)) for s in ss]
print(" ".join(str(s.getsockname()[1]) for s in ss))'
}
read -r nginx12 nginx13 peer12 peer13 plain < <(free_ports)

# Port nginx12: TLS 1.2; the certificate by SNI (expired.localhost: expired, wrong.localhost: one for
# another name), else the good one. Port nginx13: TLS 1.3, the good certificate. Port plain: no TLS.
server() {  # port protocol cert [server_name] [default_server]
    cat <<EOF
  server {
    listen 127.0.0.1:$1 ssl ${5:-};
    ${4:+server_name $4;}
    ssl_protocols $2;
    ssl_certificate $work/$3.pem;
    ssl_certificate_key $work/$3.key;
    ssl_session_cache shared:wftest:1m;
    ssl_session_tickets on;
    root $work/www;
  }
EOF
}
{
    echo "daemon off; master_process off; worker_processes 1;"
    echo "pid $work/nginx.pid; error_log $work/error.log info;"
    echo "events { worker_connections 256; }"
    echo "http {"
    echo "  log_format conns '\$ssl_session_reused \"\$request\" \$status \$ssl_protocol';"
    echo "  access_log $work/connections.log conns;"
    for temp in client_body proxy fastcgi uwsgi scgi; do echo "  ${temp}_temp_path $work/tmp-$temp;"; done
    echo "  default_type application/octet-stream;"
    server "$nginx12" TLSv1.2 good "" default_server
    server "$nginx12" TLSv1.2 wrong wrong.localhost ""
    server "$nginx12" TLSv1.2 expired expired.localhost ""
    server "$nginx13" TLSv1.3 good "" default_server
    echo "  server { listen 127.0.0.1:$plain; root $work/www; }"
    echo "}"
} > nginx.conf
nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
pids+=($!)
python3 "$here/tls_peer.py" good.pem good.key "$peer12" "$peer13" peer.ready 2>peer.log &
pids+=($!)

# --- the program ----------------------------------------------------------------------------------
"$CXX" -std=c++20 -O2 -Wall -Wextra -static -I"$root/src" -D_WIN32_WINNT=0x0601 -DUNICODE -D_UNICODE \
    -DWIN32_LEAN_AND_MEAN -DNOMINMAX -o tls_schannel_test.exe "$here/tls_schannel_test.cpp" \
    "$root"/src/platform/win32/{tls_schannel,wide,socket,winsock_start}.cpp "$root"/src/platform/socket.cpp \
    -lsecur32 -lcrypt32 -lws2_32 -liphlpapi

for _ in $(seq 100); do
    [ -f peer.ready ] && [ -f nginx.pid ] && break
    sleep 0.1
done
[ -f peer.ready ] && [ -f nginx.pid ] || { echo "the servers did not start"; cat error.log peer.log; exit 1; }

export WINEPREFIX="$work/prefix" WINEDEBUG=-all
winpath() { echo "Z:${1//\//\\}"; }
args=(nginx12="$nginx12" nginx13="$nginx13" peer12="$peer12" peer13="$peer13" plain="$plain"
      ca="$(winpath "$work/ca.pem")" otherca="$(winpath "$work/otherca.pem")"
      bundle="$(winpath "$work/bundle.pem")" missingca="$(winpath "$work/none.pem")"
      file/big.bin="$(winpath "$work/www/big.bin")" file/small.txt="$(winpath "$work/www/small.txt")")

status=0
"$WINE" tls_schannel_test.exe files "${args[@]}" | tee files.out || status=1
"$WINE" tls_schannel_test.exe trust "$(winpath "$work/ca.pem")" || status=1
"$WINE" tls_schannel_test.exe system "${args[@]}" | tee system.out || status=1

# Resumption: nginx logs "r" for a resumed session. The channel must not claim one nginx did not
# see, nor resume where it offered none ("alone"); not saying so where nginx did is SChannel's
# (wine's) limit, reported.
for label in first second data alone; do
    said=$(awk -v l="$label" '$1 == "RESUMED" && $2 == l { print $3 }' files.out)
    seen=$(grep -F "/small.txt?$label " connections.log | awk '{ print $1 }' | head -n 1)
    echo "session $label: channel says resumed=${said:-?}, nginx logged '${seen:-?}'"
    if [ "$said" = 1 ] && [ "$seen" != r ]; then echo "FAIL session $label: resumed by the channel's word only"; status=1; fi
    if [ "$label" = alone ] && [ "$seen" = r ]; then echo "FAIL session alone: resumed without a place"; status=1; fi
    if [ "$label" = first ] && [ "$seen" = r ]; then echo "FAIL session first: resumed on the first connection"; status=1; fi
done
[ $status = 0 ] && echo "ALL PASSED" || echo "SOME FAILED (work folder: $work)"
exit $status
