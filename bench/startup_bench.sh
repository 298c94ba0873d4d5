#!/usr/bin/env bash
# The fixed cost of a run: start-to-exit time of a tiny download (1,000 bytes from a local nginx)
# through a customised program, first start with a fresh home each time, beside wget2 and curl
# fetching the same file. A benchmark, not a test: it never fails on slowness. See bench/README.md.
#
#   bench/startup_bench.sh
#
#   WF_BUILD_DIR   the build folder holding wayfetchtote and wayfetch-build (default: build/)
#   WF_BENCH_RUNS  runs per tool; the median and the fastest are printed (default 20)
#   WF_BENCH_TOOLS peers to try (default "wget2 curl"; those not installed are skipped)
set -euo pipefail

runs=${WF_BENCH_RUNS:-20}
tools=${WF_BENCH_TOOLS:-wget2 curl}
die() { echo "startup_bench: $*" >&2; exit 2; }

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
for p in wayfetchtote wayfetch-build; do
  [ -x "$build_dir/$p" ] || die "$build_dir/$p is not built (ninja -C $build_dir $p)"
done
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || die "nginx is not installed (scripts/deps installs it)"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-startup-XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/nginx" "$work/out"
head -c 1000 /dev/urandom >"$work/www/tiny.bin"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid "$work/nginx/nginx.pid";
error_log "$work/nginx/error.log";
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path "$work/nginx/tmp-body";
  proxy_temp_path "$work/nginx/tmp-proxy";
  fastcgi_temp_path "$work/nginx/tmp-fastcgi";
  uwsgi_temp_path "$work/nginx/tmp-uwsgi";
  scgi_temp_path "$work/nginx/tmp-scgi";
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root "$work/www"; }
}
CONF
"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
url="http://127.0.0.1:$port/tiny.bin"

cat >"$work/block.ini" <<INI
[Tote]
Built=2026/01/01 00:00:00
Name=Tiny
NoPrompt=1
DefPath=$work/out/
[0000]
URL=$url
INI
"$build_dir/wayfetch-build" "$build_dir/wayfetchtote" "$work/block.ini" "$work/Tiny" >/dev/null

unset http_proxy https_proxy ftp_proxy all_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY DISPLAY WAYLAND_DISPLAY
export WAYFETCH_UI=terminal WAYFETCH_SECRET_STORE=off

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# time_runs NAME CMD...: runs CMD $runs times from a fresh home and output folder; prints the
# median and fastest start-to-exit time in ms.
time_runs() {
  local name=$1; shift
  local times=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/home" "$work/out"
    mkdir -p "$work/home" "$work/out"
    local t0 t1
    t0=$(now_ms)
    HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
      "$@" </dev/null >/dev/null 2>&1 || { echo "$name: failed" >&2; return 1; }
    t1=$(now_ms)
    cmp -s "$work/www/tiny.bin" "$work/out/tiny.bin" || { echo "$name: wrong file" >&2; return 1; }
    times+=($((t1 - t0)))
  done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  local median fastest
  median=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
  fastest=$(echo "$sorted" | head -n 1)
  printf '%-14s median %5d ms   fastest %5d ms\n' "$name" "$median" "$fastest"
  eval "result_$name=$median"
}

echo "start-to-exit of a 1,000-byte download, $runs runs each"
time_runs wayfetchtote "$work/Tiny"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "$tool: not installed, skipped"; continue; }
  case $tool in
    wget2) time_runs wget2 wget2 -q --no-config -O "$work/out/tiny.bin" "$url" ;;
    curl) time_runs curl curl -q -s -o "$work/out/tiny.bin" "$url" ;;
    *) echo "$tool: no command line known, skipped" ;;
  esac
done
