#!/usr/bin/env bash
# POST /ping through the full middleware chain (request log, recovery, CORS,
# address-lock check) beside nginx answering a fixed JSON body with
# `return 200`, same machine, same wrk connections and threads, in one run.
# Prints requests per second, the ratio, p99 latency at each connection count
# and the service's peak resident memory. Asserts nothing.
#
#   bench/ping/run.sh                 # Release build, 32 and 256 connections, 10 s each
#   DURATION=5s THREADS=4 CONNS="32 256" bench/ping/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-"32 256"}
BENCH_RPS_DECIMALS=0

bench_need wrk nginx
bench_build -q qvserver
bench_init ping
nginx_started=""
stop_nginx() { [ -z "$nginx_started" ] || nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null; }
bench_at_exit stop_nginx

# The service with its local servers, in release mode (no console log copy).
bench_start_services
bench_start_service ping 'Bench#12345'

# nginx: the same answer as a fixed string, one worker per core.
nginx_port=$(bench_free_port)
body=$(curl -s -X POST "$base/ping")
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<NGX
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /ping {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
NGX
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
nginx_started=1
bench_wait_port "$nginx_port"

bench_post_lua "$work/post.lua"

echo "POST /ping, wrk -t$THREADS -d$DURATION, $(nproc) cores"
printf "%-6s %14s %14s %7s %13s %13s\n" conns "service rps" "nginx rps" ratio "service p99" "nginx p99"
for c in $CONNS; do
  read -r s_rps s_p99 s_err s_sock < <(bench_wrk "$base/ping" "$THREADS" "$c" "$work/post.lua")
  read -r n_rps n_p99 _ _ < <(bench_wrk "http://127.0.0.1:$nginx_port/ping" "$THREADS" "$c" "$work/post.lua")
  ratio=$(bench_ratio "$s_rps" "$n_rps")
  printf "%-6s %14s %14s %7s %11sms %11sms" "$c" "$s_rps" "$n_rps" "$ratio" "$s_p99" "$n_p99"
  [ "$s_err" != 0 ] && printf "  (service non-2xx: %s)" "$s_err"
  [ "$s_sock" = yes ] && printf "  (service socket errors)"
  echo
done
echo "service peak RSS: $(bench_peak_rss)"
echo "service threads at the end: $(awk '/Threads/ {print $2}' "/proc/$svc_pid/status")"
