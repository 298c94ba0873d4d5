#!/usr/bin/env bash
# Downloads one file over several connections from local nginx servers that hold every connection
# to a fixed rate (limit_rate), with our program and with aria2c and axel, and prints each time as a
# ratio to the ideal (size / (connections x rate)) and each tool's peak memory.
# A benchmark, not a test: it never fails on slowness and is not part of CI. See bench/README.md.
#
#   bench/segmented_bench.sh                 # 100 MiB at 5 MiB/s a connection
#
# Scenarios: N = 8 and N = 10 connections to one URL; 20 connections over 4 mirrors (each its own
# nginx, every tool given the 4 URLs).
#
#   WF_BUILD_DIR    the build folder holding wayfetchtote and wayfetch-build (default: build/ here)
#   WF_OURS         our command line instead of the customised program; {url} (the first URL),
#                   {urls} (all of them, quoted), {n} and {out} are filled in. Set but empty: peers only.
#   WF_BENCH_MIB    size of the file in MiB (default 100)
#   WF_BENCH_RATE   nginx limit_rate a connection, in nginx's form (default 5m = 5 MiB/s)
#   WF_BENCH_RUNS   runs per tool and scenario; the fastest counts (default 1)
#   WF_BENCH_DIR    work folder (default: a new temporary one, removed afterwards)
#   WF_BENCH_TOOLS  peers to try (default "aria2c axel"; those not installed are skipped)
#   WF_BENCH_SCENARIOS  which to run (default "8 10 20x4")
set -euo pipefail

mib=${WF_BENCH_MIB:-100}
rate=${WF_BENCH_RATE:-5m}
runs=${WF_BENCH_RUNS:-1}
tools=${WF_BENCH_TOOLS:-aria2c axel}
scenarios=${WF_BENCH_SCENARIOS:-8 10 20x4}

die() { echo "segmented_bench: $*" >&2; exit 2; }

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
program=$build_dir/wayfetchtote
builder=$build_dir/wayfetch-build
if [ -z "${WF_OURS+set}" ]; then
  [ -x "$program" ] && [ -x "$builder" ] ||
    die "$program and $builder are not built (cmake -S $source_dir -B $build_dir -G Ninja && ninja -C $build_dir), or set WF_OURS"
fi
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || die "nginx is not installed (scripts/deps installs it)"
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (apt-get install time)"
command -v python3 >/dev/null || die "python3 is needed to pick free ports"
command -v curl >/dev/null || die "curl is needed to see that nginx answers"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# The rate in bytes a second, as nginx reads it (k and m are 1024 and 1024 x 1024).
rate_bytes=$(awk -v r="$rate" 'BEGIN { m = 1; u = tolower(substr(r, length(r)));
  if (u == "k") m = 1024; else if (u == "m") m = 1048576; if (m > 1) r = substr(r, 1, length(r) - 1); print r * m }')

if [ -n "${WF_BENCH_DIR:-}" ]; then
  work=$WF_BENCH_DIR
  mkdir -p "$work"
  keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/wf-segbench-XXXXXX")
  keep=""
fi
nginx_pids=()
cleanup() {
  for p in "${nginx_pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  if [ -z "$keep" ]; then rm -rf "$work"; else rm -rf "$work/out" "$work/nginx"* "$work/home"; fi
}
trap cleanup EXIT

# --- the file -------------------------------------------------------------------------------------
mkdir -p "$work/www" "$work/out"
src=$work/www/big.bin
bytes=$((mib * 1024 * 1024))
if [ ! -f "$src" ] || [ "$(stat -c %s "$src")" -ne "$bytes" ]; then
  echo "making a $mib MiB file of random bytes ..." >&2
  head -c "$bytes" /dev/urandom >"$src"
fi
src_sum=$(md5sum "$src" | cut -d' ' -f1)

# --- nginx mirrors: each its own process, folder and port, every connection held to the rate --------
# start_mirror I: starts mirror I and prints its URL.
start_mirror() {
  local i=$1 n=$work/nginx$1 port="" try pid
  mkdir -p "$n"
  for _ in 1 2 3 4 5; do
    try=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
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
    listen 127.0.0.1:$try;
    root "$work/www";
    limit_rate $rate;
  }
}
EOF
    "$nginx_bin" -e "$n/error.log" -p "$n" -c "$n/nginx.conf" >"$n/out.log" 2>&1 &
    pid=$!
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      if curl -q -s --noproxy '*' -o /dev/null -r 0-0 "http://127.0.0.1:$try/big.bin" 2>/dev/null; then
        port=$try
        break 2
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "$port" ] || { cat "$n/error.log" "$n/out.log" >&2 || true; die "nginx $i did not start"; }
  nginx_pids+=("$pid")
  urls+=("http://127.0.0.1:$port/big.bin")
}

urls=()
for i in 0 1 2 3; do start_mirror "$i"; done
echo "serving $mib MiB at $rate a connection from ${urls[*]}" >&2

# --- our program, customised for a scenario -------------------------------------------------------
# build_ours N MIRRORS: a copy of the program whose block fetches the file with N connections from
# the first MIRRORS URLs (alternates), with the builder's piece checksums. Prints its path.
build_ours() {
  local n=$1 m=$2 block=$work/out/block-$1-$2.ini out=$work/out/Bench-$1-$2
  {
    printf '[Branded]\nAppName=Bench Tote\n[Tote]\nName=Bench\nTotalFiles=1\n'
    printf 'DefPath=%s/\nAccelerate=1\nConnections=%s\n' "$work/out/ours" "$n"
    printf '[0000]\nURL=%s\n' "${urls[0]}"
    if [ "$m" -gt 1 ]; then
      # As a saved list has them: the alternates count only with HasAlts.
      printf 'HasAlts=1\n'
      for ((j = 0; j < m; j++)); do printf 'Alt%d=%s\n' "$j" "${urls[$j]}"; done
    fi
  } >"$block"
  "$builder" "$program" "$block" "$out" --pieces "0000=$src" >/dev/null
  echo "$out"
}

# --- measuring ----------------------------------------------------------------------------------------
# measure NAME OUTFILE CMD...: runs CMD under /usr/bin/time -v; prints "wall rss_kib ok|BAD".
measure() {
  local name=$1 out=$2; shift 2
  local tv=$work/out/$name.time
  rm -f "$out"
  sync
  local status=0
  /usr/bin/time -v -o "$tv" "$@" >"$work/out/$name.log" 2>&1 </dev/null || status=$?
  local ok=BAD
  if [ "$status" -eq 0 ] && [ -f "$out" ] && [ "$(md5sum "$out" | cut -d' ' -f1)" = "$src_sum" ]; then ok=ok; fi
  rm -f "$out"
  awk -v ok="$ok" '
    /Elapsed \(wall clock\)/ { n = split($NF, p, ":"); w = 0; for (i = 1; i <= n; i++) w = w * 60 + p[i] }
    /Maximum resident set size/ { r = $NF }
    END { printf "%.3f %d %s\n", w, r, ok }' "$tv"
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
    case $line in *BAD) bestline=$line; break ;; esac
  done
  echo "$bestline"
}

rows=()
for sc in $scenarios; do
  case $sc in
    *x*) n=${sc%x*} m=${sc#*x} ;;
    *) n=$sc m=1 ;;
  esac
  [ "$m" -ge 1 ] && [ "$m" -le 4 ] || die "scenario $sc: 1 to 4 mirrors"
  these=("${urls[@]:0:$m}")
  ideal=$(awk -v b="$bytes" -v n="$n" -v r="$rate_bytes" 'BEGIN { printf "%.3f", b / (n * r) }')
  echo "scenario: $n connections over $m URL(s), ideal ${ideal} s" >&2
  for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "($tool is not installed: skipped)" >&2; continue; }
    o=$work/out/$tool.bin
    case $tool in
      aria2c)
        # -x is per server (at most 16): spread the connections over the URLs.
        per=$(((n + m - 1) / m))
        cmd=(aria2c -q --no-conf -x "$per" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true
             --auto-file-renaming=false --no-netrc --all-proxy= -d "$work/out" -o "$tool.bin" "${these[@]}") ;;
      axel) cmd=(axel -q -n "$n" -o "$o" "${these[@]}") ;;
      *) echo "($tool: no command line known: skipped)" >&2; continue ;;
    esac
    echo "  running $tool ..." >&2
    rows+=("$sc $tool $ideal $(best "$tool-$sc" "$o" "${cmd[@]}")")
  done
  o=$work/out/ours/big.bin
  if [ -z "${WF_OURS+set}" ]; then
    ours_prog=$(build_ours "$n" "$m")
    mkdir -p "$work/out/ours"
    # A home of its own for every run: no state of an earlier run to resume from.
    echo "  running ours ..." >&2
    rows+=("$sc ours $ideal $(best "ours-$sc" "$o" env -i PATH="$PATH" HOME="$work/home" \
      XDG_DATA_HOME="$work/home/data-$sc" XDG_CONFIG_HOME="$work/home/config" WAYFETCH_UI=terminal \
      bash -c 'rm -rf "$XDG_DATA_HOME"; exec "$0"' "$ours_prog")")
  elif [ -n "$WF_OURS" ]; then
    mkdir -p "$work/out/ours"
    quoted=$(printf '%q ' "${these[@]}")
    ours=${WF_OURS//\{url\}/$(printf '%q' "${these[0]}")}
    ours=${ours//\{urls\}/$quoted}
    ours=${ours//\{n\}/$n}
    ours=${ours//\{out\}/$(printf '%q' "$o")}
    echo "  running ours: $ours" >&2
    rows+=("$sc ours $ideal $(best "ours-$sc" "$o" bash -c "exec $ours")")
  fi
done

# --- report ------------------------------------------------------------------------------------------------
echo
# nginx paces a connection by waiting after each chunk it sent (as long as the chunk takes at the
# rate), so every connection's last chunk arrives without its wait: a ratio a little below 1 is
# possible (a socket buffer's worth a connection, a fraction of a second at 5 MiB/s).
printf '%-9s %-8s %9s %9s %10s %10s  %s\n' scenario tool ideal_s wall_s x_ideal peak_MiB result
for row in "${rows[@]}"; do
  read -r sc tool ideal w r ok <<<"$row"
  awk -v sc="$sc" -v t="$tool" -v i="$ideal" -v w="$w" -v r="$r" -v ok="$ok" \
    'BEGIN { printf "%-9s %-8s %9.2f %9.2f %10.3f %10.1f  %s\n", sc, t, i, w, (i > 0 ? w / i : 0), r / 1024, ok }'
done
