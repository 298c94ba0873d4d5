#!/usr/bin/env bash
# What the checks cost: the whole program fetching one file from a local nginx (no rate limit)
# with and without the block's checks, as pairs run alternately:
#   pieces  N connections (Accelerate=1), without and with the builder's piece checksums;
#   md5     one connection, without and with the file's MD5 in the block.
# Prints wall and CPU time of each run, the fastest of each case and the ratio with/without.
# A benchmark, not a test: it never fails on slowness. See bench/README.md.
#
#   WF_BUILD_DIR      the build folder holding wayfetchtote and wayfetch-build (default: build/)
#   WF_BENCH_MIB      size of the pieces case's file in MiB (default 1024)
#   WF_BENCH_MD5_MIB  size of the md5 case's file in MiB (default 2048)
#   WF_BENCH_CONNS    connections of the pieces case (default 8)
#   WF_BENCH_RUNS     pairs per case (default 3)
#   WF_BENCH_CASES    "pieces md5" (default both)
set -euo pipefail

mib=${WF_BENCH_MIB:-1024}
md5_mib=${WF_BENCH_MD5_MIB:-2048}
conns=${WF_BENCH_CONNS:-8}
runs=${WF_BENCH_RUNS:-3}
cases=${WF_BENCH_CASES:-pieces md5}
die() { echo "check_bench: $*" >&2; exit 2; }

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${WF_BUILD_DIR:-$source_dir/build}
program=$build_dir/wayfetchtote
builder=$build_dir/wayfetch-build
[ -x "$program" ] && [ -x "$builder" ] || die "$program and $builder are not built (ninja -C $build_dir)"
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || die "nginx is not installed (scripts/deps installs it)"
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (apt-get install time)"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d "${TMPDIR:-/tmp}/wf-checkbench-XXXXXX")
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www" "$work/nginx" "$work/out"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid "$work/nginx/nginx.pid";
error_log "$work/nginx/error.log";
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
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

unset http_proxy https_proxy ftp_proxy all_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY DISPLAY WAYLAND_DISPLAY
export WAYFETCH_UI=terminal WAYFETCH_SECRET_STORE=off

# program_for NAME FILE TOTE-LINES ITEM-LINES BUILDER-ARGS...: a customised copy fetching FILE.
program_for() {
  local name=$1 file=$2 extra=$3 item=$4; shift 4
  {
    printf '[Tote]\nName=%s\nNoPrompt=1\nDefPath=%s/\n' "$name" "$work/out"
    printf '%b' "$extra"
    printf '[0000]\nURL=http://127.0.0.1:%s/%s\n' "$port" "$file"
    printf '%b' "$item"
  } >"$work/$name.ini"
  "$builder" "$program" "$work/$name.ini" "$work/$name" "$@" >/dev/null
}

# run NAME FILE: one run from a fresh home; prints "wall cpu".
run() {
  local name=$1 file=$2
  rm -rf "$work/home" "$work/out"
  mkdir -p "$work/home" "$work/out"
  sync
  HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$work/$name" </dev/null >/dev/null 2>&1 ||
    { echo "$name: failed" >&2; return 1; }
  cmp -s "$work/www/$file" "$work/out/$file" || { echo "$name: wrong file" >&2; return 1; }
  rm -rf "$work/out"
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$work/time"
}

# pair CASE FILE WITHOUT WITH: $runs alternating pairs; the fastest of each and their ratio.
pair() {
  local label=$1 file=$2 a=$3 b=$4 best_a="" best_b="" cpu_a="" cpu_b=""
  for i in $(seq "$runs"); do
    read -r wa ca < <(run "$a" "$file")
    read -r wb cb < <(run "$b" "$file")
    echo "  run $i: without ${wa} s (CPU ${ca} s), with ${wb} s (CPU ${cb} s)"
    if [ -z "$best_a" ] || awk -v x="$wa" -v y="$best_a" 'BEGIN { exit !(x < y) }'; then best_a=$wa cpu_a=$ca; fi
    if [ -z "$best_b" ] || awk -v x="$wb" -v y="$best_b" 'BEGIN { exit !(x < y) }'; then best_b=$wb cpu_b=$cb; fi
  done
  awk -v l="$label" -v a="$best_a" -v b="$best_b" -v ca="$cpu_a" -v cb="$cpu_b" 'BEGIN {
    printf "%-34s without %6.2f s (CPU %5.2f)  with %6.2f s (CPU %5.2f)  ratio %.2f\n", l, a, ca, b, cb, b / a }'
}

for c in $cases; do
  case $c in
    pieces)
      head -c "$((mib * 1048576))" /dev/urandom >"$work/www/pieces.bin"
      program_for Plain8 pieces.bin "Accelerate=1\nConnections=$conns\n" ""
      program_for Pieces8 pieces.bin "Accelerate=1\nConnections=$conns\n" "" --pieces "0000=$work/www/pieces.bin"
      echo "pieces: $mib MiB over $conns connections"
      pair "$mib MiB, $conns conns, piece checks" pieces.bin Plain8 Pieces8
      rm -f "$work/www/pieces.bin" ;;
    md5)
      head -c "$((md5_mib * 1048576))" /dev/urandom >"$work/www/whole.bin"
      sum=$(md5sum "$work/www/whole.bin" | cut -d' ' -f1)
      program_for Plain1 whole.bin "" ""
      program_for Md5One whole.bin "" "MD5=$sum\n"
      echo "md5: $md5_mib MiB over one connection"
      pair "$md5_mib MiB, 1 conn, whole-file MD5" whole.bin Plain1 Md5One
      rm -f "$work/www/whole.bin" ;;
    *) die "unknown case $c" ;;
  esac
done
