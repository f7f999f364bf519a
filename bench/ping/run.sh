#!/usr/bin/env bash
# POST /ping through the full middleware chain (request log, recovery, CORS,
# address-lock check) beside nginx answering a fixed JSON body with
# `return 200`, same machine, same wrk connections and threads, in one run.
# Prints requests per second, the ratio and p99 latency at each connection
# count; then the same at 32 connections while SLOW more connections trickle
# their headers (a line a second, from 50 loopback addresses, opened again
# when closed), beside nginx under the same; the service's threads and
# resident memory with those connections open, and its peak resident memory.
# Targets: at least 0.7 of nginx at 32 and 256 connections, p99 at 256 at
# most twice nginx's; under the slow connections a p99 of at most 50 ms and
# twice nginx's, and under 20 KiB per idle connection. Asserts nothing.
#
#   bench/ping/run.sh                 # Release build, 32 and 256 connections, 10 s each
#   DURATION=5s THREADS=4 CONNS="32 256" SLOW=5000 bench/ping/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-"32 256"}
SLOW=${SLOW:-5000}
SLOW_ADDRS=50
BENCH_RPS_DECIMALS=0

bench_need wrk nginx
bench_build -q qvserver
bench_init ping
nginx_started=""
stop_nginx() { [ -z "$nginx_started" ] || nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null; }
bench_at_exit stop_nginx
trickle_pid=""
stop_trickle() {
  [ -n "$trickle_pid" ] || return 0
  kill "$trickle_pid" 2>/dev/null || true
  wait "$trickle_pid" 2>/dev/null || true
  trickle_pid=""
}
bench_at_exit stop_trickle
# Starts SLOW trickling connections to port $1 and waits until all are open.
start_trickle() {
  python3 bench/ping/trickle.py "$1" "$SLOW" "$SLOW_ADDRS" >"$work/trickle.out" &
  trickle_pid=$!
  for _ in $(seq 600); do grep -q '^open' "$work/trickle.out" 2>/dev/null && break; sleep 0.1; done
  sleep 2  # a couple of header lines on each
}

# The service with its local servers, in release mode (no console log copy).
bench_start_services
bench_start_service ping 'Bench#12345'

# nginx: the same answer as a fixed string, one worker per core.
nginx_port=$(bench_free_port)
body=$(curl -s -X POST "$base/ping")
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<NGX
worker_processes auto;
worker_rlimit_nofile 20000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 8192; }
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

# The same at 32 connections while the slow ones trickle.
status_of() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$svc_pid/status"; }
rss_idle=$(status_of VmRSS)
threads_idle=$(status_of Threads)
start_trickle "$svc_port"
rss_slow=$(status_of VmRSS)
threads_slow=$(status_of Threads)
read -r s_rps s_p99 s_err s_sock < <(bench_wrk "$base/ping" "$THREADS" 32 "$work/post.lua")
stop_trickle
start_trickle "$nginx_port"
read -r n_rps n_p99 _ _ < <(bench_wrk "http://127.0.0.1:$nginx_port/ping" "$THREADS" 32 "$work/post.lua")
stop_trickle
ratio=$(bench_ratio "$s_rps" "$n_rps")
printf "%-6s %14s %14s %7s %11sms %11sms" "32+$SLOW" "$s_rps" "$n_rps" "$ratio" "$s_p99" "$n_p99"
[ "$s_err" != 0 ] && printf "  (service non-2xx: %s)" "$s_err"
[ "$s_sock" = yes ] && printf "  (service socket errors)"
echo
echo "  (32+$SLOW: $SLOW more connections from $SLOW_ADDRS addresses send a header line a second)"
python3 - "$SLOW" "$rss_idle" "$rss_slow" "$threads_idle" "$threads_slow" <<'PY'
import sys
slow, idle, busy, t_idle, t_slow = (int(x) for x in sys.argv[1:])
print(f"service with {slow} slow connections open: {t_slow} threads ({t_idle} without), "
      f"resident {busy/1024:.1f} MiB ({idle/1024:.1f} MiB without): {(busy-idle)/slow:.1f} KiB per connection")
PY
echo "service peak RSS: $(bench_peak_rss)"
echo "service threads at the end: $(status_of Threads)"
