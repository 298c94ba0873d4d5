#!/usr/bin/env bash
# Downloads one large file from a local nginx with our engine and with other download tools, and
# prints each one's wall time, CPU time and peak memory, then our figures as ratios to theirs.
# A benchmark, not a test: it never fails on slowness and is not part of CI. See bench/README.md.
# It runs from any folder: our tool is found from where this script lies.
#
#   bench/download_bench.sh                                   # ours: build/bench/wf-fetch
#   WF_OURS='other/wf-fetch {url} {out} --limit 50000' bench/download_bench.sh
#
#   WF_BUILD_DIR   the build folder that holds bench/wf-fetch (default: build/ of this source tree)
#   WF_OURS        our command line; {url} and {out} are replaced (shell-quoted). Default: the
#                  build folder's bench/wf-fetch {url} {out}. Set but empty: peers only.
#   WF_BENCH_MIB   size of the file in MiB (default 1024)
#   WF_BENCH_RUNS  runs per tool; the fastest counts (default 1)
#   WF_BENCH_DIR   work folder (default: a new temporary one, removed afterwards); a file of the
#                  right size already there is used again
#   WF_BENCH_TOOLS peers to try (default "curl wget2 aria2c axel"; those not installed are skipped)
set -euo pipefail

mib=${WF_BENCH_MIB:-1024}
runs=${WF_BENCH_RUNS:-1}
tools=${WF_BENCH_TOOLS:-curl wget2 aria2c axel}

die() { echo "download_bench: $*" >&2; exit 2; }

# Our tool is the CMake target wf-fetch, built into <build>/bench/.
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
fetch=$build_dir/bench/wf-fetch
if [ -z "${WF_OURS+set}" ]; then
  [ -x "$fetch" ] || die "$fetch is not built (cmake -S $source_dir -B $build_dir -G Ninja && ninja -C $build_dir wf-fetch), or set WF_OURS"
  WF_OURS="$(printf '%q' "$fetch") {url} {out}"
fi
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || die "nginx is not installed (scripts/deps installs it)"
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (apt-get install time)"
command -v python3 >/dev/null || die "python3 is needed to pick a free port"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

if [ -n "${WF_BENCH_DIR:-}" ]; then
  work=$WF_BENCH_DIR
  mkdir -p "$work"
  keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/wf-bench-XXXXXX")
  keep=""
fi
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  if [ -z "$keep" ]; then rm -rf "$work"; else rm -rf "$work/out" "$work/nginx"; fi
}
trap cleanup EXIT

# --- the file -------------------------------------------------------------------------------------
mkdir -p "$work/www" "$work/out" "$work/nginx"
src=$work/www/big.bin
bytes=$((mib * 1024 * 1024))
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne "$bytes" ]; then
  echo "making a $mib MiB file of random bytes ..." >&2
  head -c "$bytes" /dev/urandom >"$src"
fi
src_sum=$(md5sum "$src" | cut -d' ' -f1)

# --- nginx, configured like the test fixture: one process, our folder, 127.0.0.1 ----------------------
start_nginx() {
  local port=$1 n=$work/nginx
  cat >"$n/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid "$n/nginx.pid";
error_log "$n/error.log" info;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path "$n/tmp-body";
  proxy_temp_path "$n/tmp-proxy";
  fastcgi_temp_path "$n/tmp-fastcgi";
  uwsgi_temp_path "$n/tmp-uwsgi";
  scgi_temp_path "$n/tmp-scgi";
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$port;
    root "$work/www";
  }
}
EOF
  "$nginx_bin" -e "$n/error.log" -p "$n" -c "$n/nginx.conf" >"$n/out.log" 2>&1 &
  nginx_pid=$!
}

port=""
for _ in 1 2 3 4 5; do
  try=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  start_nginx "$try"
  for _ in $(seq 100); do
    if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
    if curl -q -s --noproxy '*' -o /dev/null -r 0-0 "http://127.0.0.1:$try/big.bin" 2>/dev/null; then
      port=$try
      break 2
    fi
    sleep 0.05
  done
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
done
[ -n "$port" ] || { cat "$work/nginx/error.log" "$work/nginx/out.log" >&2 || true; die "nginx did not start"; }
url="http://127.0.0.1:$port/big.bin"
echo "serving $mib MiB at $url" >&2

# --- measuring ------------------------------------------------------------------------------------------
# measure NAME CMD...: runs CMD under /usr/bin/time -v; prints "wall cpu rss_kib ok|BAD".
measure() {
  local name=$1; shift
  local out=$work/out/$name.bin tv=$work/out/$name.time
  rm -f "$out"
  sync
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

# best NAME CMD...: the fastest of $runs runs (a failed run counts as failed).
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

out_of() { echo "$work/out/$1.bin"; }

declare -A result
names=()
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "($tool is not installed: skipped)" >&2; continue; }
  o=$(out_of "$tool")
  case $tool in
    curl) cmd=(curl -q -s --noproxy '*' -o "$o" "$url") ;;
    wget2) cmd=(wget2 -q --no-config --no-proxy --max-threads=1 -O "$o" "$url") ;;
    aria2c) cmd=(aria2c -q --no-conf -x1 -s1 --file-allocation=none --allow-overwrite=true
                 --auto-file-renaming=false --no-netrc --all-proxy= -d "$work/out" -o "$tool.bin" "$url") ;;
    axel) cmd=(axel -q -n 1 -o "$o" "$url") ;;
    *) echo "($tool: no command line known: skipped)" >&2; continue ;;
  esac
  echo "running $tool ..." >&2
  result[$tool]=$(best "$tool" "${cmd[@]}")
  names+=("$tool")
done

if [ -n "${WF_OURS:-}" ]; then
  o=$(out_of ours)
  # Only {url} and {out} are ours to fill in, quoted; the rest is the caller's own command line.
  ours=${WF_OURS//\{url\}/$(printf '%q' "$url")}
  ours=${ours//\{out\}/$(printf '%q' "$o")}
  echo "running ours: $ours" >&2
  result[ours]=$(best ours bash -c "exec $ours")
  names+=(ours)
else
  echo "(WF_OURS is empty: our engine skipped)" >&2
fi

# --- report ------------------------------------------------------------------------------------------------
echo
printf '%-8s %10s %10s %12s %8s  %s\n' tool wall_s cpu_s peak_MiB MiB/s result
for n in "${names[@]}"; do
  read -r w c r ok <<<"${result[$n]}"
  awk -v n="$n" -v w="$w" -v c="$c" -v r="$r" -v ok="$ok" -v mib="$mib" \
    'BEGIN { printf "%-8s %10.2f %10.2f %12.1f %8.0f  %s\n", n, w, c, r / 1024, (w > 0 ? mib / w : 0), ok }'
done

if [ -n "${result[ours]:-}" ]; then
  echo
  printf '%-8s %12s %12s %12s\n' "ours vs" wall_ratio cpu_ratio rss_ratio
  read -r ow oc orss _ <<<"${result[ours]}"
  for n in "${names[@]}"; do
    [ "$n" = ours ] && continue
    read -r w c r _ <<<"${result[$n]}"
    awk -v n="$n" -v ow="$ow" -v oc="$oc" -v orss="$orss" -v w="$w" -v c="$c" -v r="$r" \
      'function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
       BEGIN { printf "%-8s %12s %12s %12s\n", n, ratio(ow, w), ratio(oc, c), ratio(orss, r) }'
  done
fi
