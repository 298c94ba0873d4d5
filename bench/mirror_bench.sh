#!/usr/bin/env bash
# Downloads one file over 8 connections from 4 mirrors of 4 different server programs on
# 127.0.0.1 (nginx, apache2, lighttpd and caddy), each holding every connection to a fixed rate,
# with our program and with aria2c, and prints each time as a ratio to the ideal (size /
# (connections x rate)), each tool's peak memory and the bytes each mirror sent.
# A benchmark, not a test: it never fails on slowness and is not part of CI. See bench/README.md.
#
#   bench/mirror_bench.sh                    # 200 MiB at 5 MiB/s a connection
#
# Scenarios: "even" (the 4 mirrors alike), "slow" (caddy's connections at 200 KiB/s), "corrupt"
# (the first mirror, the item's own URL, serves 16 MiB of other bytes). Each mirror is held to the
# rate by its own setting: nginx limit_rate, apache2 mod_ratelimit, lighttpd
# connection.kbytes-per-second; caddy has none, so the tests' relay (wf_tcp_relay) stands in front.
#
#   WF_BUILD_DIR    the build folder holding wayfetchtote, wayfetch-build and tests/wf_tcp_relay
#                   (default: build/ here)
#   WF_BENCH_MIB    size of the file in MiB (default 200)
#   WF_BENCH_RATE_KIB  the rate of a connection in KiB/s (default 5120)
#   WF_BENCH_SLOW_KIB  the slow mirror's rate in KiB/s (default 200)
#   WF_BENCH_RUNS   runs per tool and scenario; the fastest counts (default 1)
#   WF_BENCH_DIR    work folder (default: a new temporary one, removed afterwards)
#   WF_BENCH_TOOLS  peers to try (default "aria2c"; skipped when not installed)
#   WF_BENCH_SCENARIOS  which to run (default "even slow corrupt")
set -euo pipefail

mib=${WF_BENCH_MIB:-200}
rate_kib=${WF_BENCH_RATE_KIB:-5120}
slow_kib=${WF_BENCH_SLOW_KIB:-200}
runs=${WF_BENCH_RUNS:-1}
tools=${WF_BENCH_TOOLS:-aria2c}
scenarios=${WF_BENCH_SCENARIOS:-even slow corrupt}
connections=8
corrupt_mib=16

die() { echo "mirror_bench: $*" >&2; exit 2; }

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
program=$build_dir/wayfetchtote
builder=$build_dir/wayfetch-build
relay=$build_dir/tests/wf_tcp_relay
for f in "$program" "$builder" "$relay"; do
  [ -x "$f" ] || die "$f is not built (cmake -S $source_dir -B $build_dir -G Ninja && ninja -C $build_dir)"
done
find_bin() { command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || true; }
nginx_bin=$(find_bin nginx)
apache_bin=$(find_bin apache2)
lighttpd_bin=$(find_bin lighttpd)
caddy_bin=$(find_bin caddy)
for s in nginx apache lighttpd caddy; do
  v=${s}_bin
  [ -n "${!v}" ] || die "$s is not installed (scripts/deps installs it)"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (apt-get install time)"
command -v python3 >/dev/null || die "python3 is needed to pick free ports and read the logs"
command -v curl >/dev/null || die "curl is needed to see that the servers answer"

if [ -n "${WF_BENCH_DIR:-}" ]; then
  work=$WF_BENCH_DIR
  mkdir -p "$work"
  keep=1
else
  # apache2 serves as www-data: the folder must be open to it, which a private TMPDIR is not.
  work=$(mktemp -d /tmp/wf-mirrorbench-XXXXXX)
  keep=""
fi
chmod 755 "$work"
pids=()
stop_mirrors() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
cleanup() {
  stop_mirrors
  if [ -z "$keep" ]; then rm -rf "$work"; else rm -rf "$work/out" "$work/srv"* "$work/home"; fi
}
trap cleanup EXIT

# --- the file, and a copy with a region of other bytes ------------------------------------------------
mkdir -p "$work/www" "$work/bad" "$work/out"
src=$work/www/big.bin
bytes=$((mib * 1024 * 1024))
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne "$bytes" ]; then
  echo "making a $mib MiB file of random bytes ..." >&2
  head -c "$bytes" /dev/urandom >"$src"
fi
cp "$src" "$work/bad/big.bin"
dd if=/dev/urandom of="$work/bad/big.bin" bs=1M seek=$((mib / 4)) count=$corrupt_mib conv=notrunc status=none
# Old files, as a mirror's are: a file changed within the last second has weak validators.
touch -d '1 day ago' "$src" "$work/bad/big.bin"
chmod -R a+rX "$work/www" "$work/bad"
src_sum=$(md5sum "$src" | cut -d' ' -f1)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- the mirrors --------------------------------------------------------------------------------------
# start_server KIND DIR PORT ROOT KIB: writes KIND's config into DIR and starts it (server_pid).
start_server() {
  local kind=$1 d=$2 port=$3 root=$4 kib=$5
  mkdir -p "$d"
  case $kind in
    nginx)
      cat >"$d/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid "$d/nginx.pid";
error_log "$d/error.log" info;
events { worker_connections 1024; }
http {
  access_log "$d/access.log";
  client_body_temp_path "$d/tmp-body";
  proxy_temp_path "$d/tmp-proxy";
  fastcgi_temp_path "$d/tmp-fastcgi";
  uwsgi_temp_path "$d/tmp-uwsgi";
  scgi_temp_path "$d/tmp-scgi";
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port;
    root "$root";
    limit_rate $((kib * 1024));
  }
}
EOF
      "$nginx_bin" -e "$d/error.log" -p "$d" -c "$d/nginx.conf" >"$d/out.log" 2>&1 &
      ;;
    apache)
      local m=/usr/lib/apache2/modules
      local user=""
      [ "$(id -u)" -eq 0 ] && user=$'User www-data\nGroup www-data'
      [ "$(id -u)" -eq 0 ] && chown www-data "$d"
      cat >"$d/apache2.conf" <<EOF
LoadModule mpm_event_module $m/mod_mpm_event.so
LoadModule authz_core_module $m/mod_authz_core.so
LoadModule env_module $m/mod_env.so
LoadModule ratelimit_module $m/mod_ratelimit.so
ServerRoot "$d"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$d/apache2.pid"
DefaultRuntimeDir "$d"
Mutex file:$d default
ErrorLog "$d/error.log"
LogFormat "%h %l %u %t \"%r\" %>s %B" wf
CustomLog "$d/access.log" wf
$user
StartServers 1
ServerLimit 1
ThreadsPerChild 32
MaxRequestWorkers 32
KeepAlive On
EnableSendfile On
DocumentRoot "$root"
<Directory "$root">
  Require all granted
  SetOutputFilter RATE_LIMIT
  SetEnv rate-limit $kib
</Directory>
EOF
      "$apache_bin" -f "$d/apache2.conf" -DFOREGROUND >"$d/out.log" 2>&1 &
      ;;
    lighttpd)
      cat >"$d/lighttpd.conf" <<EOF
server.modules = ("mod_accesslog")
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$d/error.log"
server.max-keep-alive-requests = 1000
mimetype.assign = ("" => "application/octet-stream")
accesslog.filename = "$d/access.log"
accesslog.format = "%h %l %u %t \"%r\" %>s %b"
connection.kbytes-per-second = $kib
EOF
      "$lighttpd_bin" -D -f "$d/lighttpd.conf" >"$d/out.log" 2>&1 &
      ;;
    caddy)
      cat >"$d/Caddyfile" <<EOF
{
  admin off
  auto_https off
  storage file_system "$d/data"
  log {
    output file "$d/error.log"
  }
}
http://:$port {
  bind 127.0.0.1
  root * "$root"
  file_server
  log {
    output file "$d/access.log"
    format json
  }
}
EOF
      HOME=$d XDG_DATA_HOME=$d/data XDG_CONFIG_HOME=$d/config \
        "$caddy_bin" run --config "$d/Caddyfile" --adapter caddyfile >"$d/out.log" 2>&1 &
      ;;
  esac
  server_pid=$!
}

# wait_for PORT PID: true once the server answers (false when it died first).
wait_for() {
  for _ in $(seq 200); do
    kill -0 "$2" 2>/dev/null || return 1
    curl -q -s --noproxy '*' -o /dev/null -r 0-0 "http://127.0.0.1:$1/big.bin" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

kinds=(nginx apache lighttpd caddy)
urls=()
logs=()
# start_mirrors SCENARIO: the 4 mirrors as the scenario has them; fills urls and logs.
start_mirrors() {
  local sc=$1 i kind d port pid root kib url
  urls=()
  logs=()
  for i in 0 1 2 3; do
    kind=${kinds[$i]}
    d=$work/srv-$sc-$kind
    root=$work/www
    kib=$rate_kib
    [ "$sc" = corrupt ] && [ "$i" -eq 0 ] && root=$work/bad
    [ "$sc" = slow ] && [ "$kind" = caddy ] && kib=$slow_kib
    port=""
    for _ in 1 2 3 4 5; do
      local try
      try=$(free_port)
      start_server "$kind" "$d" "$try" "$root" "$kib"
      pid=$server_pid
      if wait_for "$try" "$pid"; then port=$try; break; fi
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    [ -n "$port" ] || { cat "$d"/*.log >&2 || true; die "$kind did not start"; }
    pids+=("$pid")
    url=http://127.0.0.1:$port/big.bin
    if [ "$kind" = caddy ]; then
      # caddy's pace: the relay in front of it.
      local rport=""
      "$relay" "$port" --rate $((kib * 1024)) >"$d/relay.port" 2>&1 &
      pids+=("$!")
      for _ in $(seq 100); do
        rport=$(head -n1 "$d/relay.port" 2>/dev/null || true)
        [ -n "$rport" ] && break
        sleep 0.05
      done
      [ -n "$rport" ] || die "the relay in front of caddy did not start"
      url=http://127.0.0.1:$rport/big.bin
    fi
    urls+=("$url")
    logs+=("$d/access.log")
  done
}

# log_marks: the current length of every mirror's access log.
log_marks() { for l in "${logs[@]}"; do [ -f "$l" ] && stat -c %s "$l" || echo 0; done | tr '\n' ' '; }

# served MARKS: MiB each mirror sent in 200 and 206 answers after MARKS, as "a/b/c/d".
served() {
  python3 - "$1" "${logs[@]}" <<'EOF'
import json, re, sys
marks = [int(m) for m in sys.argv[1].split()]
out = []
for mark, path in zip(marks, sys.argv[2:]):
    total = 0
    try:
        with open(path, 'rb') as f:
            f.seek(mark)
            for raw in f:
                line = raw.decode('utf-8', 'replace')
                if line.startswith('{'):
                    e = json.loads(line)
                    status, size = e.get('status', 0), e.get('size', 0)
                else:
                    m = re.search(r'"[^"]*" (\d+) (\d+|-)', line)
                    if not m:
                        continue
                    status, size = int(m.group(1)), (0 if m.group(2) == '-' else int(m.group(2)))
                if status in (200, 206):
                    total += size
    except OSError:
        pass
    out.append('%.0f' % (total / 1048576))
print('/'.join(out))
EOF
}

# --- our program --------------------------------------------------------------------------------------
# build_ours SCENARIO: a copy of the program whose block fetches the file with 8 connections from
# the 4 mirrors (the first the item's URL, all of them alternates) with the piece checksums.
build_ours() {
  local block=$work/out/block-$1.ini out=$work/out/Bench-$1
  {
    printf '[Branded]\nAppName=Bench Tote\n[Tote]\nName=Bench\nTotalFiles=1\n'
    printf 'DefPath=%s/\nAccelerate=1\nConnections=%s\n' "$work/out/ours" "$connections"
    printf '[0000]\nURL=%s\nHasAlts=1\n' "${urls[0]}"
    for ((j = 0; j < ${#urls[@]}; j++)); do printf 'Alt%d=%s\n' "$j" "${urls[$j]}"; done
  } >"$block"
  "$builder" "$program" "$block" "$out" --pieces "0000=$src" >/dev/null
  echo "$out"
}

# --- measuring ----------------------------------------------------------------------------------------
# measure NAME OUTFILE CMD...: runs CMD under /usr/bin/time -v; prints "wall rss_kib ok|BAD served".
measure() {
  local name=$1 out=$2; shift 2
  local tv=$work/out/$name.time marks
  rm -f "$out"
  sync
  marks=$(log_marks)
  local status=0
  timeout 600 /usr/bin/time -v -o "$tv" "$@" >"$work/out/$name.log" 2>&1 </dev/null || status=$?
  local ok=BAD
  if [ "$status" -eq 0 ] && [ -f "$out" ] && [ "$(md5sum "$out" | cut -d' ' -f1)" = "$src_sum" ]; then ok=ok; fi
  [ "$ok" = ok ] || ok="BAD(exit_$status)"
  rm -f "$out"
  local line
  line=$(awk -v ok="$ok" '
    /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /Maximum resident set size/ { r = $NF }
    END { printf "%.3f %d %s", w, r, ok }' "$tv")
  # lighttpd writes its log lines a little later
  sleep 1
  echo "$line $(served "$marks")"
}

# best NAME OUTFILE CMD...: the fastest of $runs runs (a failed run counts as failed).
best() {
  local name=$1 out=$2; shift 2
  local bestline="" line
  for _ in $(seq "$runs"); do
    line=$(measure "$name" "$out" "$@")
    if [ -z "$bestline" ] || awk -v a="$line" -v b="$bestline" 'BEGIN { split(a, x); split(b, y); exit !(x[1] < y[1]) }'; then
      bestline=$line
    fi
    case $line in *BAD*) bestline=$line; break ;; esac
  done
  echo "$bestline"
}

rows=()
for sc in $scenarios; do
  case $sc in even | slow | corrupt) ;; *) die "scenario $sc: even, slow or corrupt" ;; esac
  start_mirrors "$sc"
  # The ideal over the usable mirrors: every connection at the full rate (the slow and the corrupt
  # mirror add nothing to it).
  ideal=$(awk -v b="$bytes" -v n="$connections" -v r="$rate_kib" 'BEGIN { printf "%.3f", b / (n * r * 1024) }')
  echo "scenario $sc: ${urls[*]}, ideal ${ideal} s" >&2
  for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "($tool is not installed: skipped)" >&2; continue; }
    o=$work/out/$tool.bin
    case $tool in
      aria2c)
        cmd=(aria2c -q --no-conf -x "$connections" -s "$connections" --file-allocation=none --allow-overwrite=true
             --auto-file-renaming=false --no-netrc --all-proxy= -d "$work/out" -o "$tool.bin" "${urls[@]}") ;;
      *) echo "($tool: no command line known: skipped)" >&2; continue ;;
    esac
    echo "  running $tool ..." >&2
    rows+=("$sc $tool $ideal $(best "$tool-$sc" "$o" "${cmd[@]}")")
  done
  ours_prog=$(build_ours "$sc")
  mkdir -p "$work/out/ours"
  o=$work/out/ours/big.bin
  echo "  running ours ..." >&2
  # A home of its own for every run: no state of an earlier run to resume from.
  rows+=("$sc ours $ideal $(best "ours-$sc" "$o" env -i PATH="$PATH" HOME="$work/home" \
    XDG_DATA_HOME="$work/home/data-$sc" XDG_CONFIG_HOME="$work/home/config" WAYFETCH_UI=terminal \
    bash -c 'rm -rf "$XDG_DATA_HOME"; exec "$0"' "$ours_prog")")
  stop_mirrors
done

# --- report ------------------------------------------------------------------------------------------------
echo
echo "$mib MiB, $connections connections, mirrors ${kinds[*]} at $rate_kib KiB/s a connection" \
  "(slow: caddy at $slow_kib KiB/s; corrupt: nginx first, $corrupt_mib MiB of other bytes)"
printf '%-8s %-7s %8s %8s %8s %9s  %-12s %s\n' scenario tool ideal_s wall_s x_ideal peak_MiB result \
  "MiB_sent($(IFS=/; echo "${kinds[*]}"))"
for row in "${rows[@]}"; do
  read -r sc tool ideal w r ok sent <<<"$row"
  awk -v sc="$sc" -v t="$tool" -v i="$ideal" -v w="$w" -v r="$r" -v ok="$ok" -v s="$sent" \
    'BEGIN { printf "%-8s %-7s %8.2f %8.2f %8.3f %9.1f  %-12s %s\n", sc, t, i, w, (i > 0 ? w / i : 0), r / 1024, ok, s }'
done
