#!/usr/bin/env bash
# Downloads one large file over FTP from a local vsftpd with our engine, curl and lftp, and prints
# each one's wall time, CPU time and peak memory, then our figures as ratios to theirs. A benchmark,
# not a test: it never fails on slowness and is not part of CI. See bench/README.md.
#
#   bench/ftp_bench.sh                         # passive, 1 GiB
#   WF_BENCH_MODE=active bench/ftp_bench.sh    # active data connections (PORT) for every tool
#   WF_BENCH_MODE=ftps bench/ftp_bench.sh      # explicit FTPS (AUTH TLS, PROT P) for every tool
#
#   WF_BUILD_DIR   the build folder that holds bench/wf-fetch (default: build/ of this source tree)
#   WF_BENCH_MIB   size of the file in MiB (default 1024)
#   WF_BENCH_RUNS  runs per tool; the fastest counts (default 1)
#   WF_BENCH_DIR   work folder (default: a new temporary one, removed afterwards)
#   WF_BENCH_MODE  passive (default), active or ftps
set -euo pipefail

mib=${WF_BENCH_MIB:-1024}
runs=${WF_BENCH_RUNS:-1}
mode=${WF_BENCH_MODE:-passive}

die() { echo "ftp_bench: $*" >&2; exit 2; }

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
fetch=$build_dir/bench/wf-fetch
[ -x "$fetch" ] || die "$fetch is not built (ninja -C $build_dir wf-fetch)"
vsftpd_bin=$(command -v vsftpd || echo /usr/sbin/vsftpd)
[ -x "$vsftpd_bin" ] || die "vsftpd is not installed (scripts/deps installs it)"
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (apt-get install time)"
command -v python3 >/dev/null || die "python3 is needed to pick a free port"

if [ -n "${WF_BENCH_DIR:-}" ]; then
  work=$WF_BENCH_DIR; mkdir -p "$work"; keep=1
else
  # vsftpd's anonymous user must be able to walk down to the served folder.
  work=$(mktemp -d /tmp/wf-ftp-bench-XXXXXX); chmod 0755 "$work"; keep=""
fi
vsftpd_pid=""
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null && wait "$vsftpd_pid" 2>/dev/null
  if [ -z "$keep" ]; then rm -rf "$work"; else rm -rf "$work/out" "$work/home"; fi
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/out" "$work/empty" "$work/home"
chmod 0755 "$work/root" "$work/empty" "$work/out"
src=$work/root/big.bin
bytes=$((mib * 1024 * 1024))
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne "$bytes" ]; then
  echo "making a $mib MiB file of random bytes ..." >&2
  head -c "$bytes" /dev/urandom >"$src"
fi
chmod 0644 "$src"
src_sum=$(md5sum "$src" | cut -d' ' -f1)

# --- vsftpd on 127.0.0.1, anonymous, our folder -----------------------------------------------------
ftpuser=nobody
getent passwd ftp >/dev/null && ftpuser=ftp
tls_conf=""
if [ "$mode" = ftps ]; then
  command -v openssl >/dev/null || die "openssl is needed for ftps"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
  tls_conf="ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem"
fi
start_vsftpd() {
  local port=$1
  local who="ftp_username=$ftpuser
nopriv_user=$ftpuser"
  [ "$(id -u)" -ne 0 ] && who="run_as_launching_user=YES"
  cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$port
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$work/root
$who
secure_chroot_dir=$work/empty
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
syslog_enable=NO
$tls_conf
EOF
  chmod 0600 "$work/vsftpd.conf"
  "$vsftpd_bin" "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 &
  vsftpd_pid=$!
}
port=""
for _ in 1 2 3 4 5; do
  try=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  start_vsftpd "$try"
  for _ in $(seq 100); do
    kill -0 "$vsftpd_pid" 2>/dev/null || break
    if (exec 3<>"/dev/tcp/127.0.0.1/$try") 2>/dev/null; then port=$try; break 2; fi
    sleep 0.05
  done
  kill "$vsftpd_pid" 2>/dev/null || true; wait "$vsftpd_pid" 2>/dev/null || true; vsftpd_pid=""
done
[ -n "$port" ] || { cat "$work/vsftpd.out" >&2 || true; die "vsftpd did not start"; }
scheme=ftp
[ "$mode" = ftps ] && scheme=ftps
url="$scheme://127.0.0.1:$port/big.bin"
echo "serving $mib MiB at $url ($mode)" >&2

# Our settings: a private profile, passive or active as asked, the test certificate trusted.
cfg=$work/home/.config/Quillon
mkdir -p "$cfg"
{
  echo "[SharedConfig]"
  [ "$mode" = active ] && echo "PasvFTP=0"
  [ "$mode" = ftps ] && echo "TlsCAFile=$work/cert.pem"
  true
} >"$cfg/WayfetchTote.ini"
chmod 0600 "$cfg/WayfetchTote.ini"

# --- measuring ------------------------------------------------------------------------------------------
measure() {
  local name=$1; shift
  local out=$work/out/$name.bin tv=$work/out/$name.time
  rm -f "$out"; sync
  local status=0
  /usr/bin/time -v -o "$tv" "$@" >"$work/out/$name.log" 2>&1 || status=$?
  local ok=BAD
  if [ "$status" -eq 0 ] && [ -f "$out" ] && [ "$(md5sum "$out" | cut -d' ' -f1)" = "$src_sum" ]; then ok=ok; fi
  rm -f "$out"
  awk -v ok="$ok" '
    /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /User time \(seconds\)/ { u = $NF }
    /System time \(seconds\)/ { s = $NF }
    /Maximum resident set size/ { r = $NF }
    END { printf "%.3f %.3f %d %s\n", w, u + s, r, ok }' "$tv"
}
best() {
  local name=$1; shift
  local bestline="" line
  for _ in $(seq "$runs"); do
    line=$(measure "$name" "$@")
    if [ -z "$bestline" ] || awk -v a="$line" -v b="$bestline" 'BEGIN { split(a, x); split(b, y); exit !(x[1] < y[1]) }'; then
      bestline=$line
    fi
    case $line in *BAD) bestline=$line; break ;; esac
  done
  echo "$bestline"
}

declare -A result
names=()
plain_url="ftp://127.0.0.1:$port/big.bin"
for tool in curl lftp; do
  command -v "$tool" >/dev/null || { echo "($tool is not installed: skipped)" >&2; continue; }
  o=$work/out/$tool.bin
  case $tool in
    curl)
      cmd=(curl -q -s --noproxy '*' -o "$o")
      [ "$mode" = active ] && cmd+=(--ftp-port 127.0.0.1)
      [ "$mode" = ftps ] && cmd+=(--ssl-reqd --cacert "$work/cert.pem")
      cmd+=("$plain_url") ;;
    lftp)
      set_cmds="set cmd:fail-exit yes; set net:max-retries 1; set ftp:passive-mode $([ "$mode" = active ] && echo off || echo on);"
      if [ "$mode" = ftps ]; then
        set_cmds+=" set ftp:ssl-allow-anonymous yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $work/cert.pem;"
      else
        set_cmds+=" set ftp:ssl-allow no;"
      fi
      cmd=(lftp -c "$set_cmds open ftp://127.0.0.1:$port; get big.bin -o $o") ;;
  esac
  echo "running $tool ..." >&2
  result[$tool]=$(best "$tool" env HOME="$work/home" "${cmd[@]}")
  names+=("$tool")
done
echo "running ours ..." >&2
result[ours]=$(best ours env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" "$fetch" "$url" "$work/out/ours.bin")
names+=(ours)

# --- report ------------------------------------------------------------------------------------------------
echo
echo "FTP, $mode, $mib MiB from vsftpd on 127.0.0.1"
printf '%-8s %10s %10s %12s %8s  %s\n' tool wall_s cpu_s peak_MiB MiB/s result
for n in "${names[@]}"; do
  read -r w c r ok <<<"${result[$n]}"
  awk -v n="$n" -v w="$w" -v c="$c" -v r="$r" -v ok="$ok" -v mib="$mib" \
    'BEGIN { printf "%-8s %10.2f %10.2f %12.1f %8.0f  %s\n", n, w, c, r / 1024, (w > 0 ? mib / w : 0), ok }'
done
echo
printf '%-8s %12s %12s\n' "ours vs" wall_ratio cpu_ratio
read -r ow oc _ _ <<<"${result[ours]}"
for n in "${names[@]}"; do
  [ "$n" = ours ] && continue
  read -r w c _ _ <<<"${result[$n]}"
  awk -v n="$n" -v ow="$ow" -v oc="$oc" -v w="$w" -v c="$c" \
    'function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
     BEGIN { printf "%-8s %12s %12s\n", n, ratio(ow, w), ratio(oc, c) }'
done
