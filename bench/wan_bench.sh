#!/usr/bin/env bash
# Downloads over a network that looks like the internet, built on this machine from network
# namespaces: the client behind a link with a bandwidth cap per direction, the servers behind links
# with a round-trip delay each. Our program beside aria2c, curl and wget2, wall time each and as a
# ratio to ours, where the time went (to the first byte, the transfer, the finish) and how many
# connections, requests and full TLS handshakes each server saw.
# A benchmark, not a test: it never fails on slowness and is not part of CI. See bench/README.md.
#
#   bench/wan_bench.sh                       # as root; a few minutes
#
# Cases: one connection, 100 MiB; 8 connections, 100 MiB; the same over HTTPS; 8 connections over
# 4 mirrors with round trips of 20, 80, 150 and 300 ms; a 1,000-byte file.
#
#   WF_BUILD_DIR        the build folder holding wayfetchtote and wayfetch-build (default: build/ here)
#   WF_BENCH_MIB        size of the large file in MiB (default 100)
#   WF_BENCH_RTT        round trip to the server of the one-server cases, ms (default 80)
#   WF_BENCH_MIRROR_RTTS  round trips of the mirrors, ms (default "20 80 150 300")
#   WF_BENCH_DOWN_MBIT  the client's download cap, Mbit/s (default 100)
#   WF_BENCH_UP_MBIT    the client's upload cap, Mbit/s (default 20)
#   WF_BENCH_RUNS       runs per tool and case; the fastest counts (default 1)
#   WF_BENCH_DIR        work folder, kept: the file and, in logs/, each tool's output and the
#                       servers' logs of its last run (default: a new temporary one, removed afterwards)
#   WF_BENCH_TOOLS      peers to try (default "aria2c curl wget2"; those not installed are skipped;
#                       set but empty: ours only)
#   WF_BENCH_CASES      which to run (default "one eight https mirrors tiny")
#   WF_BENCH_LINK       netem or vde: how the delay is made (default: netem where the kernel has it)
set -euo pipefail

mib=${WF_BENCH_MIB:-100}
rtt=${WF_BENCH_RTT:-80}
mirror_rtts=${WF_BENCH_MIRROR_RTTS:-20 80 150 300}
down_mbit=${WF_BENCH_DOWN_MBIT:-100}
up_mbit=${WF_BENCH_UP_MBIT:-20}
runs=${WF_BENCH_RUNS:-1}
tools=${WF_BENCH_TOOLS-aria2c curl wget2}
cases=${WF_BENCH_CASES:-one eight https mirrors tiny}

die() { echo "wan_bench: $*" >&2; exit 2; }
skip() { echo "wan_bench: $*" >&2; exit 77; }

[ "$EUID" -eq 0 ] || skip "needs root (network namespaces, tc): not run"
ip netns list >/dev/null 2>&1 || skip "ip netns is missing or not allowed here (iproute2): not run"
command -v tc >/dev/null || skip "tc is missing (iproute2): not run"

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
program=$build_dir/wayfetchtote
builder=$build_dir/wayfetch-build
[ -x "$program" ] && [ -x "$builder" ] ||
  die "$program and $builder are not built (cmake -S $source_dir -B $build_dir -G Ninja && ninja -C $build_dir)"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || die "nginx is not installed (scripts/deps installs it)"
for t in python3 curl openssl md5sum; do command -v "$t" >/dev/null || die "$t is needed"; done

if [ -n "${WF_BENCH_DIR:-}" ]; then
  work=$WF_BENCH_DIR
  mkdir -p "$work"
  keep=1
else
  work=$(mktemp -d /tmp/wf-wanbench-XXXXXX)
  keep=""
fi
work=$(cd "$work" && pwd)

# Every namespace, process and file this run makes is listed here and undone on exit.
tag=wfwan$$
cli=$tag-c
rtr=$tag-r
namespaces=()
pids=()
pidfiles=()
cleanup() {
  set +e
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  for f in "${pidfiles[@]}"; do [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  # The namespaces take their veth and tap devices with them.
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  if [ -z "$keep" ]; then rm -rf "$work"; else rm -rf "$work/out" "$work/srv"* "$work/vde" "$work/home"* "$work/tls"; fi
  [ -z "$keep" ] || echo "logs of the runs: $work/logs" >&2
}
trap cleanup EXIT
trap 'exit 130' INT TERM

add_ns() { ip netns add "$1"; namespaces+=("$1"); ip -n "$1" link set lo up; }
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
mac_of() { ip -n "$1" -o link show dev "$2" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }

# --- the files --------------------------------------------------------------------------------------
mkdir -p "$work/www" "$work/out"
bytes=$((mib * 1024 * 1024))
big=$work/www/big.bin
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne "$bytes" ]; then
  echo "making a $mib MiB file of random bytes ..." >&2
  head -c "$bytes" /dev/urandom >"$big"
fi
[ -f "$work/www/tiny.bin" ] && [ "$(stat -c %s "$work/www/tiny.bin")" -eq 1000 ] ||
  head -c 1000 /dev/urandom >"$work/www/tiny.bin"
declare -A sums
sums[big.bin]=$(md5sum "$big" | cut -d' ' -f1)
sums[tiny.bin]=$(md5sum "$work/www/tiny.bin" | cut -d' ' -f1)
cat "$big" >/dev/null  # in the page cache before the first run, for every tool alike

# --- the network --------------------------------------------------------------------------------------
# client (wan0) --veth, capped each way-- router --one link a server, with its delay-- server i
# Addresses are RFC 2544's benchmark range; nothing leaves the namespaces made here.
servers_rtt=("$rtt" $mirror_rtts)
add_ns "$cli"
add_ns "$rtr"
ip -n "$cli" link add wan0 type veth peer name wan1 netns "$rtr"
ip -n "$cli" addr add 198.18.0.1/24 dev wan0
ip -n "$rtr" addr add 198.18.0.2/24 dev wan1
ip -n "$cli" link set wan0 up
ip -n "$rtr" link set wan1 up
ip -n "$cli" route add 198.18.0.0/15 via 198.18.0.2
in_ns "$rtr" sysctl -qw net.ipv4.ip_forward=1
# tbf: a buffer of 50 ms at the cap, a burst of 10 ms (at least 16 KiB).
shape() {
  local ns=$1 dev=$2 mbit=$3 burst=$(($3 * 1250))
  [ "$burst" -ge 16384 ] || burst=16384
  in_ns "$ns" tc qdisc replace dev "$dev" root tbf rate "${mbit}mbit" burst "$burst" latency 50ms
}
shape "$cli" wan0 "$up_mbit"
shape "$rtr" wan1 "$down_mbit"

link=${WF_BENCH_LINK:-}
if [ -z "$link" ]; then
  if in_ns "$cli" tc qdisc add dev lo root netem delay 1ms 2>/dev/null; then
    in_ns "$cli" tc qdisc del dev lo root
    link=netem
  else
    link=vde
  fi
fi
if [ "$link" = vde ]; then
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null ||
    die "this kernel has no netem; the delay needs vde_switch and wirefilter (apt-get install vde2)"
  mkdir -p "$work/vde"
fi
echo "delay by $link; caps ${down_mbit} Mbit/s down, ${up_mbit} Mbit/s up" >&2

# link_server I: namespace srvI behind its own link from the router, RTT servers_rtt[I].
link_server() {
  local i=$1 ns=$tag-s$1 half=$((servers_rtt[$1] / 2)) net=198.18.$(($1 + 1))
  add_ns "$ns"
  if [ "$link" = netem ]; then
    ip -n "$rtr" link add "srv$i" type veth peer name wan0 netns "$ns"
    in_ns "$rtr" tc qdisc replace dev "srv$i" root netem delay "${half}ms" limit 100000
    in_ns "$ns" tc qdisc replace dev wan0 root netem delay "${half}ms" limit 100000
  else
    # A tap in each namespace, each on a switch of its own, the wire between them delayed both ways.
    local d=$work/vde
    in_ns "$rtr" vde_switch -s "$d/r$i" -t "srv$i" -d -p "$d/r$i.pid"
    pidfiles+=("$d/r$i.pid")
    in_ns "$ns" vde_switch -s "$d/s$i" -t wan0 -d -p "$d/s$i.pid"
    pidfiles+=("$d/s$i.pid")
    wirefilter -v "$d/r$i:$d/s$i" -d "$half" --daemon --pidfile "$d/w$i.pid"
    pidfiles+=("$d/w$i.pid")
    for _ in $(seq 100); do
      ip -n "$rtr" link show dev "srv$i" >/dev/null 2>&1 && ip -n "$ns" link show dev wan0 >/dev/null 2>&1 && break
      sleep 0.02
    done
  fi
  ip -n "$rtr" addr add "$net.1/24" dev "srv$i"
  ip -n "$ns" addr add "$net.2/24" dev wan0
  ip -n "$rtr" link set "srv$i" up
  ip -n "$ns" link set wan0 up
  ip -n "$ns" route add default via "$net.1"
  # Fixed neighbours: no address resolution over the delayed wire in a measured run.
  ip -n "$rtr" neigh replace "$net.2" lladdr "$(mac_of "$ns" wan0)" dev "srv$i" nud permanent
  ip -n "$ns" neigh replace "$net.1" lladdr "$(mac_of "$rtr" "srv$i")" dev wan0 nud permanent
}
for i in "${!servers_rtt[@]}"; do link_server "$i"; done

# --- TLS: one throw-away CA and a certificate for every server's address ---------------------------------
tls=$work/tls
mkdir -p "$tls"
san=""
for i in "${!servers_rtt[@]}"; do san+="${san:+,}IP:198.18.$((i + 1)).2"; done
printf 'subjectAltName=%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "$san" >"$tls/server.ext"
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/ca.key" \
    -out "$tls/ca.pem" -days 2 -subj "/CN=wan bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$tls/server.key" \
    -out "$tls/server.csr" -subj "/CN=wan bench"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -set_serial "$$" \
    -days 2 -out "$tls/server.pem" -extfile "$tls/server.ext"
} >"$tls/openssl.log" 2>&1 || { cat "$tls/openssl.log" >&2; die "openssl could not make the certificates"; }

# --- nginx, one in each server namespace -------------------------------------------------------------------
# Its log: end time, duration, connection, request on it, status, body bytes, TLS session reused.
start_server() {
  local i=$1 ns=$tag-s$1 n=$work/srv$1 addr=198.18.$(($1 + 1)).2
  mkdir -p "$n"
  cat >"$n/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid "$n/nginx.pid";
error_log "$n/error.log" info;
events { worker_connections 1024; }
http {
  log_format wan '\$msec \$request_time \$connection \$connection_requests \$status \$body_bytes_sent tls=\$ssl_session_reused';
  access_log "$n/access.log" wan;
  client_body_temp_path "$n/tmp-body";
  proxy_temp_path "$n/tmp-proxy";
  fastcgi_temp_path "$n/tmp-fastcgi";
  uwsgi_temp_path "$n/tmp-uwsgi";
  scgi_temp_path "$n/tmp-scgi";
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 10000;
  ssl_certificate "$tls/server.pem";
  ssl_certificate_key "$tls/server.key";
  ssl_session_cache shared:wan$1:10m;
  ssl_session_tickets on;
  # As servers on the internet speak today; nginx before 1.23.4 offers no TLS 1.3 unless told.
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen $addr:80;
    listen $addr:443 ssl;
    root "$work/www";
  }
  server {
    listen 127.0.0.1:8080;
    access_log off;
    location / { stub_status; }
  }
}
EOF
  ip netns exec "$ns" "$nginx_bin" -e "$n/error.log" -p "$n" -c "$n/nginx.conf" >"$n/out.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    in_ns "$cli" curl -q -s --noproxy '*' -o /dev/null -r 0-0 "http://$addr/tiny.bin" 2>/dev/null && return 0
    sleep 0.05
  done
  cat "$n/error.log" "$n/out.log" >&2 || true
  die "nginx $i did not start"
}
for i in "${!servers_rtt[@]}"; do start_server "$i"; done
echo "servers: ${servers_rtt[*]} ms round trip (the first serves the one-server cases)" >&2

# Connections a server has accepted so far (its status page counts its own request too).
accepts() { in_ns "$tag-s$1" curl -q -s --noproxy '*' http://127.0.0.1:8080/ | awk 'NR == 3 { print $1 }'; }

# --- measuring --------------------------------------------------------------------------------------------
# Runs a command in the client namespace; the client's link counters show when data arrived.
# Prints: start, exit, last arrival of data (epoch s), exit status, peak RSS KiB, CPU s.
cat >"$work/runner.py" <<'EOF'
import os, subprocess, sys, time
iface, log, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
counter = "/sys/class/net/%s/statistics/rx_bytes" % iface
def received():
    with open(counter) as f:
        return int(f.read())
prev = received()
last = 0.0
with open(log, "wb") as out:
    t0 = time.time()
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    while True:
        pid, status, ru = os.wait4(p.pid, os.WNOHANG)
        now = time.time()
        cur = received()
        # More than acknowledgements and closes: data came in since the last look.
        if cur - prev >= 300:
            last = now
        prev = cur
        if pid:
            break
        time.sleep(0.002)
print("%.6f %.6f %.6f %d %d %.3f" % (t0, now, last or now, os.waitstatus_to_exitcode(status),
                                     ru.ru_maxrss, ru.ru_utime + ru.ru_stime))
EOF

url_of() { # url_of SCHEME SERVER FILE
  echo "$1://198.18.$(($2 + 1)).2/$3"
}

# build_ours NAME CONNECTIONS URL... : a copy of the program whose block fetches URL (the others as
# alternates) with so many connections into $work/out/ours. Prints its path.
build_ours() {
  local name=$1 n=$2 block=$work/out/block-$1.ini out=$work/out/Bench-$1
  shift 2
  {
    printf '[Branded]\nAppName=Bench Tote\n[Tote]\nName=Bench\nTotalFiles=1\nNoPrompt=1\n'
    printf 'DefPath=%s/\n' "$work/out/ours"
    if [ "$n" -gt 1 ]; then printf 'Accelerate=1\nConnections=%s\n' "$n"; else printf 'Accelerate=0\n'; fi
    printf '[0000]\nURL=%s\n' "$1"
    if [ "$#" -gt 1 ]; then
      printf 'HasAlts=1\n'
      local j=0
      for u in "$@"; do printf 'Alt%d=%s\n' "$j" "$u"; j=$((j + 1)); done
    fi
  } >"$block"
  "$builder" "$program" "$block" "$out" >/dev/null
  echo "$out"
}

# measure NAME FILE SERVERS CMD...: one run; prints "wall ttfb transfer finish conns requests full
# resumed rss_kib cpu_s MiB-by-server ok|BAD".
measure() {
  local name=$1 file=$2 servers=$3
  shift 3
  local s before=() res
  rm -rf "$work/out/$name.d" "$work/home-run"
  mkdir -p "$work/out/$name.d" "$work/home-run/.config/Quillon" "$work/out/ours"
  printf '[SharedConfig]\nTlsCAFile=%s\n' "$tls/ca.pem" >"$work/home-run/.config/Quillon/WayfetchTote.ini"
  for s in $servers; do : >"$work/srv$s/access.log"; : >"$work/srv$s/error.log"; before[s]=$(accepts "$s"); done
  sync
  res=$(in_ns "$cli" env -i PATH="$PATH" HOME="$work/home-run" XDG_CONFIG_HOME="$work/home-run/.config" \
    XDG_DATA_HOME="$work/home-run/.local/share" WAYFETCH_UI=terminal WAYFETCH_SECRET_STORE=off \
    python3 "$work/runner.py" wan0 "$work/out/$name.log" "$@") || res=""
  local conns=0 a
  for s in $servers; do
    a=$(accepts "$s")
    conns=$((conns + a - before[s] - 1))
  done
  local got ok=BAD status
  got=$(find "$work/out/$name.d" "$work/out/ours" -name "$file" -type f | head -1)
  read -r _ _ _ status _ _ <<<"$res"
  if [ "${status:-1}" -eq 0 ] && [ -n "$got" ] && [ "$(md5sum "$got" | cut -d' ' -f1)" = "${sums[$file]}" ]; then ok=ok; fi
  rm -rf "$work/out/$name.d" "$work/out/ours"
  # The tool's output and the servers' logs of its last run, kept with WF_BENCH_DIR.
  mkdir -p "$work/logs/$name"
  cp "$work/out/$name.log" "$work/logs/$name/output.log" 2>/dev/null || true
  echo "$res" >"$work/logs/$name/times"
  for s in $servers; do
    cp "$work/srv$s/access.log" "$work/logs/$name/access-$s.log"
    cp "$work/srv$s/error.log" "$work/logs/$name/error-$s.log"
  done
  [ -n "$res" ] || res="0 0 0 1 0 0"
  local rtts="" k=0
  for s in $servers; do rtts+="${rtts:+ }${servers_rtt[s]}"; done
  # First byte: the earliest request's start at its server plus that server's one-way delay.
  for s in $servers; do k=$((k + 1)); sed "s/^/$k /" "$work/srv$s/access.log"; done |
    awk -v res="$res" -v conns="$conns" -v ok="$ok" -v rtts="$rtts" '
    BEGIN { split(res, r); t0 = r[1]; t1 = r[2]; last = r[3]; nr = split(rtts, rt); first = 0 }
    { start = $2 - $3; if (first == 0 || start < first) { first = start; fs = $1 }
      req++; sent[$1] += $7
      if ($5 == 1 && $8 == "tls=.") full++; if ($5 == 1 && $8 == "tls=r") resumed++ }
    END {
      if (first == 0) first = t0; else first += rt[fs] / 2000
      if (last < first) last = first
      split_ = ""
      for (i = 1; i <= nr; i++) split_ = split_ (i > 1 ? "," : "") rt[i] ":" sprintf("%.0f", sent[i] / 1048576)
      printf "%.3f %.3f %.3f %.3f %d %d %d %d %d %s %s %s\n", t1 - t0, first - t0, last - first, t1 - last,
        conns, req, full, resumed, r[5], r[6], split_, ok }'
}

# best ...: the fastest of $runs runs (a failed run counts as failed).
best() {
  local bestline="" line
  for _ in $(seq "$runs"); do
    line=$(measure "$@")
    if [ -z "$bestline" ] || awk -v a="$line" -v b="$bestline" 'BEGIN { split(a, x); split(b, y); exit !(x[1] < y[1]) }'; then
      bestline=$line
    fi
    case $line in *BAD) bestline=$line; break ;; esac
  done
  echo "$bestline"
}

rows=()
for c in $cases; do
  scheme=http n=8 file=big.bin servers=0
  case $c in
    one) n=1 ;;
    eight) ;;
    https) scheme=https ;;
    mirrors) servers=$(seq -s ' ' 1 $((${#servers_rtt[@]} - 1))) ;;
    tiny) file=tiny.bin ;;
    *) die "unknown case $c (one eight https mirrors tiny)" ;;
  esac
  urls=()
  for s in $servers; do urls+=("$(url_of "$scheme" "$s" "$file")"); done
  m=${#urls[@]}
  echo "case $c: $file, $n connection(s), ${urls[*]}" >&2
  d=$work/out/X.d
  for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "  ($tool is not installed: skipped)" >&2; continue; }
    d=$work/out/$tool-$c.d
    cmd=()
    case $tool in
      aria2c)
        per=$(((n + m - 1) / m))
        cmd=(aria2c -q --no-conf -x "$per" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true
             --auto-file-renaming=false --no-netrc --all-proxy= --ca-certificate="$tls/ca.pem"
             -d "$d" -o "$file" "${urls[@]}") ;;
      curl)
        # One connection to one server only.
        [ "$n" -eq 1 ] || [ "$file" = tiny.bin ] || { echo "  (curl: one connection only: skipped)" >&2; continue; }
        cmd=(curl -q -s -S -f --noproxy '*' --cacert "$tls/ca.pem" -o "$d/$file" "${urls[0]}") ;;
      wget2)
        [ "$m" -eq 1 ] || { echo "  (wget2: no mirrors for one file: skipped)" >&2; continue; }
        cmd=(wget2 -q --no-config --no-ocsp --no-hsts --no-robots --ca-certificate="$tls/ca.pem" -O "$d/$file")
        if [ "$n" -gt 1 ] && [ "$file" = big.bin ]; then
          cmd+=(--max-threads="$n" --chunk-size=$(((bytes + n - 1) / n)))
        fi
        cmd+=("${urls[0]}") ;;
      *) echo "  ($tool: no command line known: skipped)" >&2; continue ;;
    esac
    echo "  running $tool ..." >&2
    rows+=("$c $tool $(best "$tool-$c" "$file" "$servers" "${cmd[@]}")")
  done
  ours_n=$n
  [ "$c" = tiny ] && ours_n=8
  prog=$(build_ours "$c" "$ours_n" "${urls[@]}")
  echo "  running ours ..." >&2
  rows+=("$c ours $(best "ours-$c" "$file" "$servers" "$prog")")
done

# --- report ------------------------------------------------------------------------------------------------
echo
echo "delay by $link; ${down_mbit} Mbit/s down, ${up_mbit} Mbit/s up; one server ${rtt} ms, mirrors ${mirror_rtts// /, } ms; $mib MiB"
printf '%-8s %-7s %8s %7s %7s %8s %7s %5s %5s %5s %5s %7s %6s  %-20s %s\n' \
  case tool wall_s x_ours first_s xfer_s finish_s conns reqs full resum peakMiB cpu_s MiB_by_rtt result
declare -A ours_wall
for row in "${rows[@]}"; do
  read -r c tool w _ <<<"$row"
  [ "$tool" = ours ] && ours_wall[$c]=$w
done
for row in "${rows[@]}"; do
  read -r c tool w f x e conns req full res rss cpu split ok <<<"$row"
  awk -v c="$c" -v t="$tool" -v w="$w" -v o="${ours_wall[$c]:-0}" -v f="$f" -v x="$x" -v e="$e" -v cn="$conns" \
    -v rq="$req" -v fu="$full" -v rs="$res" -v m="$rss" -v cpu="$cpu" -v sp="$split" -v ok="$ok" 'BEGIN {
      printf "%-8s %-7s %8.3f %7s %7.3f %8.3f %7.3f %5d %5d %5d %5d %7.1f %6.2f  %-20s %s\n", c, t, w,
        (o > 0 ? sprintf("%.2f", w / o) : "-"), f, x, e, cn, rq, fu, rs, m / 1024, cpu, sp, ok }'
done
