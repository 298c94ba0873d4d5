#!/usr/bin/env bash
# The customised Windows program under wine, run the way a user runs it, against real servers on
# 127.0.0.1: HTTPS with a test CA (from the TlsCAFile setting and from the ROOT store, and a
# certificate for another name refused), FTP passive from vsftpd, HTTP through squid, four
# connections with piece checksums, a run killed mid-file and started again, and a second copy
# refused while the first runs. Every file is compared byte for byte with the served one, and
# every run's exit status is checked.
#   tests/win32/exe_runs.sh          (WF_BUILDER=path/to/wayfetch-build to use a built builder)
# Uses scripts/test-windows' prefix (build-windows/wine-prefix); the settings it writes there (the
# registry's SharedConfig values, the test CA in the user's ROOT store) and the runs' state files
# are removed again at the end. Status 77 when wine, the cross compiler, nginx or openssl is
# missing; a case whose server is missing is reported as skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in wine winepath x86_64-w64-mingw32-g++-posix openssl python3; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (scripts/deps installs it)"; exit 77; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "skipped: no nginx"; exit 77; }
vsftpd_bin=$(command -v vsftpd || echo /usr/sbin/vsftpd)
squid_bin=$(command -v squid || echo /usr/sbin/squid)

quietly() { local out; out=$("$@" 2>&1) || { echo "$out" | tail -n 30; echo "failed: $*"; exit 1; }; }
quietly cmake --preset windows
quietly cmake --build --preset windows --target wayfetchtote
exe=$PWD/build-windows/wayfetchtote.exe
builder=${WF_BUILDER:-}
if [ -z "$builder" ]; then
  [ -f build/build.ninja ] || quietly cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  quietly ninja -C build wayfetch-build
  builder=$PWD/build/wayfetch-build
fi

export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the wine prefix (once) in $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
state="$user_dir/AppData/Roaming/WayfetchTote"
desktop="$user_dir/Desktop"
settings_key='HKEY_CURRENT_USER\Software\Quillon\WayfetchTote'

# Servers drop to their own users (vsftpd's ftp, squid's proxy): they must walk into the folder.
work=$(mktemp -d "${TMPDIR:-/tmp}/wayfetch-exe-runs-XXXXXX")
chmod 755 "$work"
pids=()
runs=()  # the customised programs' names, for the clean-up
ca_thumb=""
regedit_import() {  # .reg text on stdin
  { printf 'REGEDIT4\r\n\r\n'; sed 's/$/\r/'; } >"$work/import.reg"
  wine regedit /S "$(winepath -w "$work/import.reg")" 2>/dev/null
}
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  {
    printf '[%s\\SharedConfig]\n"TlsCAFile"=-\n"UseProxy"=-\n"Proxy"=-\n' "$settings_key"
    printf '[%s\\CustomizedApps]\n' "$settings_key"
    for name in "${runs[@]}"; do printf '"%s"=-\n' "$name"; done
    [ -z "$ca_thumb" ] || printf '[-HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\n' "$ca_thumb"
  } | regedit_import || true
  wineserver -k 2>/dev/null || true
  for name in "${runs[@]}"; do rm -f "$state/$name".*; done
  rm -f "$desktop/Finish Downloading Wr"*.lnk
  if [ "${failed:-0}" = 0 ]; then rm -rf "$work"; else echo "the runs' files are kept in $work"; fi
}
trap cleanup EXIT

free_ports() {
  python3 -c 'import socket, sys
ss = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in ss: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in ss))' "$1"
}
wait_port() {
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
winpath() { winepath -w "$1" 2>/dev/null; }
read -r http_port https_port wrong_port ftp_port squid_port < <(free_ports 5)

# --- certificates: a test CA, a server certificate for 127.0.0.1, one for another name -------------
cd "$work"
quietly openssl req -x509 -new -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=WayfetchTote exe runs CA" -addext "basicConstraints=critical,CA:true" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
issue() {  # name CN SAN
  quietly openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'basicConstraints=CA:false\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$3" >"$1.ext"
  quietly openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
    -extfile "$1.ext" -out "$1.pem"
}
issue good localhost "DNS:localhost,IP:127.0.0.1"
issue wrong other.example "DNS:other.example"
cd - >/dev/null

# --- files and servers --------------------------------------------------------------------------
www="$work/www"
mkdir -p "$www/files" "$www/rate" "$www/slow" "$work/nginx" "$work/ftp/root" "$work/ftp/empty" "$work/squid"
head -c 3000000 /dev/urandom >"$www/files/sample.bin"
printf 'Hello from WayfetchTote on Windows.\n' >"$www/files/readme.txt"
head -c $((6 * 1024 * 1024 + 4321)) /dev/urandom >"$www/rate/pieces.bin"
head -c $((3 * 1024 * 1024 + 777)) /dev/urandom >"$www/slow/killed.bin"
head -c $((2560 * 1024)) /dev/urandom >"$www/slow/locked.bin"
cp "$www/files/sample.bin" "$work/ftp/root/sample.bin"
chmod -R a+rX "$work/www" "$work/ftp"

# /rate/: 768 KB/s per connection, so one connection alone would take 8 s and four really share it;
# /slow/: 512 KB/s, so a run can be killed or met by a second copy half-way.
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 128; }
http {
  log_format runs '\$server_port \$connection \$status "\$request" "\$http_range" \$body_bytes_sent';
  access_log $work/nginx/access.log runs;
  client_body_temp_path $work/nginx/tmp-body;
  proxy_temp_path $work/nginx/tmp-proxy;
  fastcgi_temp_path $work/nginx/tmp-fastcgi;
  uwsgi_temp_path $work/nginx/tmp-uwsgi;
  scgi_temp_path $work/nginx/tmp-scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$http_port;
    root $www;
    location /rate/ { limit_rate 768k; }
    location /slow/ { limit_rate 512k; }
  }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/good.pem;
    ssl_certificate_key $work/good.key;
    root $www;
  }
  server {
    listen 127.0.0.1:$wrong_port ssl;
    ssl_certificate $work/wrong.pem;
    ssl_certificate_key $work/wrong.key;
    root $www;
  }
}
CONF
"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_port "$http_port" || { echo "nginx did not start"; cat "$work/nginx/error.log"; exit 1; }

ftp_ok=""
if [ -x "$vsftpd_bin" ]; then
  ftp_user=$(getent passwd ftp >/dev/null && echo ftp || echo nobody)
  cat >"$work/ftp/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$ftp_port
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$work/ftp/root
ftp_username=$ftp_user
nopriv_user=$ftp_user
secure_chroot_dir=$work/ftp/empty
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$work/ftp/vsftpd.log
dual_log_enable=NO
syslog_enable=NO
CONF
  chmod 600 "$work/ftp/vsftpd.conf"
  "$vsftpd_bin" "$work/ftp/vsftpd.conf" &
  pids+=($!)
  wait_port "$ftp_port" && ftp_ok=1
fi

squid_ok=""
if [ -x "$squid_bin" ]; then
  squid_user=""
  [ "$(id -u)" != 0 ] || squid_user=$(getent passwd proxy >/dev/null && echo proxy || echo nobody)
  [ -z "$squid_user" ] || chown "$squid_user" "$work/squid"
  cat >"$work/squid/squid.conf" <<CONF
http_port 127.0.0.1:$squid_port
pid_filename $work/squid/squid.pid
cache_log $work/squid/cache.log
access_log stdio:$work/squid/access.log
coredump_dir $work/squid
cache_store_log none
netdb_filename none
logfile_rotate 0
cache deny all
cache_mem 4 MB
shutdown_lifetime 0 seconds
visible_hostname localhost
max_filedescriptors 1024
pinger_enable off
acl local src 127.0.0.1/32
http_access allow local
http_access deny all
${squid_user:+cache_effective_user $squid_user}
CONF
  # -n: a service name of our own keeps the shared memory of parallel squids apart.
  "$squid_bin" -N -n "wfexe$$" -f "$work/squid/squid.conf" &
  pids+=($!)
  wait_port "$squid_port" && squid_ok=1
fi

# --- running the customised program ---------------------------------------------------------------
results=()
failed=0
pass() { results+=("PASS  $1"); echo "PASS  $1"; }
fail() { results+=("FAIL  $1: $2"); echo "FAIL  $1: $2"; failed=1; }
skip() { results+=("SKIP  $1: $2"); echo "SKIP  $1: $2"; }

# make NAME URL [extra block lines] [-- builder options]: a customised copy $work/NAME.exe that
# saves into $work/saved-NAME without asking.
make_tote() {
  local name=$1 url=$2 extra="" opts=()
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do extra+="$1"$'\n'; shift; done
  [ $# -eq 0 ] || { shift; opts=("$@"); }
  mkdir -p "$work/saved-$name"
  runs+=("$name")
  rm -f "$state/$name".*
  cat >"$work/$name.ini" <<BLOCK
[Branded]
AppName=$name
[Tote]
Name=$name
Built=2027/01/04 10:00:00
TotalFiles=1
DefPath=$(winpath "$work/saved-$name")\\
NoPrompt=1
SkipProxy=1
$extra[0000]
URL=$url
BLOCK
  "$builder" "$exe" "$work/$name.ini" "$work/$name.exe" "${opts[@]}" >"$work/$name.build" 2>&1 ||
    { cat "$work/$name.build"; return 1; }
}
# run NAME [label]: runs the copy to its end; $status is its exit status, $work/NAME.label.err its
# terminal output.
run() {
  status=0
  WAYFETCH_UI=terminal timeout 120 wine "$work/$1.exe" </dev/null >"$work/$1.${2:-run}.out" \
    2>"$work/$1.${2:-run}.err" || status=$?
}
# start NAME label: the same in the background; $run_pid is wine's process (the program itself).
start() {
  WAYFETCH_UI=terminal wine "$work/$1.exe" </dev/null >"$work/$1.$2.out" 2>"$work/$1.$2.err" &
  run_pid=$!
}
tail_of() { tr -d '\r' <"$work/$1.${2:-run}.err" | tail -n 8 | sed 's/^/    /'; }
# same NAME FILE: the saved file is the served one.
same() { cmp -s "$2" "$work/saved-$1/$(basename "$2")"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
# wait_partial FILE BYTES: until the partial file holds at least BYTES (10 s at most).
wait_partial() {
  for _ in $(seq 200); do
    [ "$(size_of "$1")" -ge "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
settings() {  # name=value pairs for SharedConfig (a value of - removes it); numbers as DWORDs
  {
    printf '[%s\\SharedConfig]\n' "$settings_key"
    for pair in "$@"; do
      local k=${pair%%=*} v=${pair#*=}
      if [ "$v" = - ]; then printf '"%s"=-\n' "$k"
      elif [[ $v =~ ^[0-9]+$ ]]; then printf '"%s"=dword:%08x\n' "$k" "$v"
      else v=${v//\\/\\\\}; printf '"%s"="%s"\n' "$k" "$v"; fi
    done
  } | regedit_import
}
expect_done() {  # case NAME FILE [label]: $status 0 and the file saved
  if [ "$status" -ne 0 ]; then fail "$1" "exit status $status"; tail_of "$2" "${4:-}"
  elif ! same "$2" "$3"; then fail "$1" "the saved file is not the served one"; tail_of "$2" "${4:-}"
  else return 0; fi
  return 1
}

# 1. HTTPS: the test CA from the TlsCAFile setting.
settings "TlsCAFile=$(winpath "$work/ca.pem")" UseProxy=- Proxy=-
make_tote WrTlsFile "https://127.0.0.1:$https_port/files/sample.bin"
run WrTlsFile
expect_done "https, CA in TlsCAFile" WrTlsFile "$www/files/sample.bin" && pass "https, CA in TlsCAFile"

# The same CA refuses a certificate for another name: a clear message, status 1, no file.
make_tote WrTlsWrong "https://localhost:$wrong_port/files/sample.bin"
run WrTlsWrong
if [ "$status" -ne 1 ]; then fail "https, certificate of another name" "exit status $status, not 1"; tail_of WrTlsWrong
elif ! tr -d '\r' <"$work/WrTlsWrong.run.err" | grep -q "could not be made: hostname mismatch"; then
  fail "https, certificate of another name" "no word of the name"; tail_of WrTlsWrong
elif [ -e "$work/saved-WrTlsWrong/sample.bin" ]; then fail "https, certificate of another name" "a file was saved"
else pass "https, certificate of another name refused (status 1)"; fi

# The test CA in the user's ROOT store instead: the store's registry form, a serialised
# certificate (property 32, the encoded certificate) under its SHA-1 thumbprint.
settings TlsCAFile=-
ca_thumb=$(openssl x509 -in "$work/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
python3 - "$work/ca.pem" "$ca_thumb" >"$work/root.reg.part" <<'PY'
import base64, struct, sys
pem = open(sys.argv[1]).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-----")))
blob = struct.pack("<III", 32, 1, len(der)) + der
print("[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]" % sys.argv[2])
print('"Blob"=hex:' + ",".join("%02x" % b for b in blob))
PY
regedit_import <"$work/root.reg.part"
make_tote WrTlsRoot "https://127.0.0.1:$https_port/files/readme.txt"
run WrTlsRoot
expect_done "https, CA in the ROOT store" WrTlsRoot "$www/files/readme.txt" && pass "https, CA in the ROOT store"
regedit_import <<<"[-HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$ca_thumb]"
ca_thumb=""

# 2. FTP, passive, from vsftpd.
if [ -z "$ftp_ok" ]; then skip "ftp passive" "vsftpd is missing or did not start"
else
  make_tote WrFtp "ftp://127.0.0.1:$ftp_port/sample.bin"
  run WrFtp
  if expect_done "ftp passive" WrFtp "$work/ftp/root/sample.bin"; then
    if grep -q '"PASV"\|"EPSV"' "$work/ftp/vsftpd.log" && ! grep -q '"PORT\|"EPRT' "$work/ftp/vsftpd.log"; then
      pass "ftp passive"
    else fail "ftp passive" "vsftpd's log shows no passive data connection"; fi
  fi
fi

# 3. HTTP through squid.
if [ -z "$squid_ok" ]; then skip "http through squid" "squid is missing or did not start"
else
  settings UseProxy=1 "Proxy=127.0.0.1:$squid_port"
  make_tote WrProxy "http://127.0.0.1:$http_port/files/sample.bin"
  run WrProxy
  settings UseProxy=- Proxy=-
  if expect_done "http through squid" WrProxy "$www/files/sample.bin"; then
    if grep -q "127.0.0.1:$http_port/files/sample.bin" "$work/squid/access.log"; then pass "http through squid"
    else fail "http through squid" "squid's log does not show the file"; fi
  fi
fi

# 4. Four connections, every piece checked against the builder's checksums.
make_tote WrPieces "http://127.0.0.1:$http_port/rate/pieces.bin" Accelerate=1 Connections=4 \
  -- --pieces "0000=$www/rate/pieces.bin"
run WrPieces
if expect_done "4 connections with piece checksums" WrPieces "$www/rate/pieces.bin"; then
  conns=$(awk -v p="$http_port" '$1 == p && $3 == 206 && /pieces.bin/ { print $2 }' "$work/nginx/access.log" | sort -u | wc -l)
  if [ "$conns" -ge 4 ]; then pass "4 connections with piece checksums ($conns connections)"
  else fail "4 connections with piece checksums" "only $conns connections fetched ranges"; fi
fi

# 5. The program killed mid-file (SIGKILL to wine's process) and started again: it resumes.
make_tote WrKilled "http://127.0.0.1:$http_port/slow/killed.bin"
start WrKilled first
partial="$work/saved-WrKilled/killed.bin.Wayfetch"
if ! wait_partial "$partial" $((512 * 1024)); then
  fail "killed and started again" "no partial file came"; kill -KILL "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
else
  kill -KILL "$run_pid"
  wait "$run_pid" 2>/dev/null || true
  had=$(size_of "$partial")
  run WrKilled again
  if expect_done "killed and started again" WrKilled "$www/slow/killed.bin" again; then
    if grep -q '"bytes=[1-9][0-9]*-' <(grep killed.bin "$work/nginx/access.log"); then
      pass "killed at $had bytes and started again: resumed, byte-identical"
    else fail "killed and started again" "the second run fetched the file from its start"; fi
  fi
fi

# 6. A second copy while the first runs is refused with the run lock's message, status 2.
make_tote WrLocked "http://127.0.0.1:$http_port/slow/locked.bin"
start WrLocked first
if ! wait_partial "$work/saved-WrLocked/locked.bin.Wayfetch" 1; then
  fail "second copy refused" "the first copy wrote no partial file"
  kill -KILL "$run_pid" 2>/dev/null || true
  wait "$run_pid" 2>/dev/null || true
else
  run WrLocked second
  second=$status
  still=$(kill -0 "$run_pid" 2>/dev/null && echo 1 || true)
  first=0
  wait "$run_pid" || first=$?
  if [ "$second" -ne 2 ] && [ -z "$still" ]; then
    fail "second copy refused" "the first copy ended before the second one started (status $second)"
  elif [ "$second" -ne 2 ]; then fail "second copy refused" "the second copy's status is $second, not 2"; tail_of WrLocked second
  elif ! tr -d '\r' <"$work/WrLocked.second.err" | grep -q "is running already"; then
    fail "second copy refused" "the second copy did not say a run is going on"; tail_of WrLocked second
  else
    status=$first
    expect_done "second copy refused" WrLocked "$www/slow/locked.bin" first &&
      pass "second copy refused (status 2), the first one's file whole"
  fi
fi

echo
printf '%s\n' "${results[@]}"
exit $failed
