#!/usr/bin/env bash
# POST /ping through the full middleware chain (request log, recovery, CORS,
# address-lock check) beside nginx answering a fixed JSON body with
# `return 200`, same machine, same wrk connections and threads, in one run.
# Prints requests per second, the ratio and p99 latency at each connection
# count; then the same at 32 connections:
#  - while SLOW more connections trickle their headers (a line a second, from
#    50 loopback addresses, opened again when closed), beside nginx under the
#    same; the service's threads and resident memory with those connections
#    open;
#  - while UPLOADS signed-in multipart uploads to /api/v1/file/receive, each
#    declaring UPLOAD_BYTES, send their body at 1.5 KB/s from 50 loopback
#    addresses (opened again when the service ends one); the service's
#    threads, resident memory and open files (and how many of them are upload
#    spool files) with those uploads open;
#  - while CHUNKED signed-in uploads from one more address send their body in
#    1-byte chunks (Transfer-Encoding: chunked) as fast as they can, each cut
#    after CHUNKED_WIRE bytes and opened again; and the service's CPU seconds
#    per MB on the wire of those uploads (measured with them alone, for as
#    long as a row lasts, so that the /ping load is not counted), beside the
#    same for plain uploads (Content-Length, one write) of CHUNKED_WIRE bytes.
# nginx takes neither upload, so those rows have no nginx figures: compare
# them with the row at 32 connections. Last, the service's peak resident
# memory. Targets: at least 0.7 of nginx at 32 and 256 connections, p99 at
# 256 at most twice nginx's; under the slow connections a p99 of at most
# 50 ms and twice nginx's, and under 20 KiB per idle connection; under the
# slow uploads a p99 under 50 ms; under the 1-byte chunks a p99 under 50 ms,
# and at most 10 times a plain upload's CPU per MB. Asserts nothing.
# The memory per slow connection or per upload is what the service holds
# beyond its resident size just before the row; memory that a row before it
# freed is used again, so run a row alone (see below) for a clean figure.
#
#   bench/ping/run.sh                 # Release build, every row, 10 s each
#   DURATION=5s THREADS=4 CONNS="32 256" SLOW=5000 UPLOADS=500 CHUNKED=8 bench/ping/run.sh
#   CONNS=32 SLOW=0 CHUNKED=0 bench/ping/run.sh     # the slow uploads alone (0: no such row)
#   CONNS=32 SLOW=0 UPLOADS=0 bench/ping/run.sh     # the 1-byte chunks alone
#   UPLOAD_BYTES=4194304 SPOOL_BYTES=17179869184 bench/ping/run.sh
#
# The uploads all belong to one user, and the spool keeps room for what each
# declares: UPLOADS x UPLOAD_BYTES should stay within a quarter of the spool
# (SPOOL_BYTES, the service's http.upload_spool_bytes), the most one user or
# one address may hold of it.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-"32 256"}
SLOW=${SLOW:-5000}
SLOW_ADDRS=50
UPLOADS=${UPLOADS:-500}
UPLOAD_ADDRS=50
UPLOAD_BYTES=${UPLOAD_BYTES:-1048576}
UPLOAD_RATE=1536
CHUNKED=${CHUNKED:-8}
CHUNKED_WIRE=${CHUNKED_WIRE:-67108864}
CHUNKED_ADDR=127.0.3.1
SPOOL_BYTES=${SPOOL_BYTES:-4294967296}
BENCH_RPS_DECIMALS=0

bench_need wrk nginx
bench_build -q qvserver
bench_init ping
nginx_started=""
stop_nginx() { [ -z "$nginx_started" ] || nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null; }
bench_at_exit stop_nginx

# One load client at a time (the slow connections, the uploads), its output
# in $client_out.
client_pid=""
client_out=""
stop_client() {
  [ -n "$client_pid" ] || return 0
  kill "$client_pid" 2>/dev/null || true
  wait "$client_pid" 2>/dev/null || true
  client_pid=""
}
bench_at_exit stop_client
# start_client NAME CMD...: starts CMD and waits until it says its connections
# are open; returns 1 with `failure` set when it does not within a minute.
start_client() {
  client_out="$work/$1.out"
  shift
  "$@" >"$client_out" 2>"$client_out.err" &
  client_pid=$!
  for _ in $(seq 600); do
    grep -q '^open' "$client_out" 2>/dev/null && return 0
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.1
  done
  failure="the load client did not open its connections: $(tail -c 300 "$client_out.err" | tr '\n' ' ')"
  stop_client
  return 1
}
# What the client said last on a line starting with WORD (after it ended, say).
client_said() { awk -v w="$1" '$1 == w {line = $0} END {print line}' "$client_out"; }

# The service with its local servers, in release mode (no console log copy),
# its spool as large as asked.
bench_start_services
bench_start_service ping 'Bench#12345' "http.upload_spool_bytes=$SPOOL_BYTES"
if [ "$UPLOADS" -gt 0 ] || [ "$CHUNKED" -gt 0 ]; then bench_login; fi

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
service_url="$base/ping"
nginx_url="http://127.0.0.1:$nginx_port/ping"

# measure PREFIX URL CONNS: wrk on URL; sets PREFIX_rps, _p99, _err, _sock,
# or returns 1 with `failure` set.
measure() {
  local out
  if ! out=$(bench_wrk "$2" "$THREADS" "$3" "$work/post.lua" 2>"$work/wrk.err"); then
    failure="wrk failed: $(tail -c 300 "$work/wrk.txt" "$work/wrk.err" 2>/dev/null | tr '\n' ' ')"
    return 1
  fi
  read -r "${1}_rps" "${1}_p99" "${1}_err" "${1}_sock" <<<"$out"
}
# row LABEL: prints a row of the s_ figures beside the n_ ones (none: "-").
row() {
  local ratio=- n_rps=${n_rps:--} n_p99=${n_p99:--}
  [ "$n_rps" = - ] || ratio=$(bench_ratio "$s_rps" "$n_rps")
  [ "$n_p99" = - ] || n_p99="${n_p99}ms"
  printf "%-9s %14s %14s %7s %11sms %13s" "$1" "$s_rps" "$n_rps" "$ratio" "$s_p99" "$n_p99"
  [ "$s_err" != 0 ] && printf "  (service non-2xx: %s)" "$s_err"
  [ "$s_sock" = yes ] && printf "  (service socket errors)"
  echo
}
row_failed() { printf "%-9s failed: %s\n" "$1" "$failure"; }

status_of() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$svc_pid/status"; }
open_files() { find "/proc/$svc_pid/fd" -mindepth 1 2>/dev/null | wc -l; }
spool_files() { find "/proc/$svc_pid/fd" -lname "*qv-upload-*" 2>/dev/null | wc -l; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$svc_pid/stat"; }  # utime + stime
# Wire bytes the chunk client has sent so far (it says on SIGUSR1).
chunk_wire() {
  local said
  said=$(grep -c '^wire' "$client_out" || true)
  kill -USR1 "$client_pid" || return 1
  for _ in $(seq 200); do
    [ "$(grep -c '^wire' "$client_out" || true)" -gt "$said" ] && break
    sleep 0.01
  done
  client_said wire | awk '{print $2}'
}
notes=()
p99_32=""
failure=""
s_rps="" s_p99="" s_err=0 s_sock=no n_rps="" n_p99=""

# --- the rows ---------------------------------------------------------------

# The slow connections: the service, then nginx, under the same.
row_slow() {
  local label="32+$SLOW" rss_idle threads_idle rss_slow threads_slow
  rss_idle=$(status_of VmRSS)
  threads_idle=$(status_of Threads)
  start_client slow python3 bench/ping/trickle.py "$svc_port" "$SLOW" "$SLOW_ADDRS" || return 1
  sleep 2  # a couple of header lines on each
  rss_slow=$(status_of VmRSS)
  threads_slow=$(status_of Threads)
  measure s "$service_url" 32 || { stop_client; return 1; }
  stop_client
  n_rps="" n_p99=""
  if start_client slow python3 bench/ping/trickle.py "$nginx_port" "$SLOW" "$SLOW_ADDRS"; then
    sleep 2
    measure n "$nginx_url" 32 || { n_rps="" n_p99=""; notes+=("  ($label: nginx $failure)"); }
    stop_client
  else
    notes+=("  ($label: nginx $failure)")
  fi
  row "$label"
  notes+=("  ($label: $SLOW more connections from $SLOW_ADDRS addresses send a header line a second)")
  notes+=("$(python3 - "$SLOW" "$rss_idle" "$rss_slow" "$threads_idle" "$threads_slow" <<'PY'
import sys
slow, idle, busy, t_idle, t_slow = (int(x) for x in sys.argv[1:])
print(f"service with {slow} slow connections open: {t_slow} threads ({t_idle} without), "
      f"resident {busy/1024:.1f} MiB ({idle/1024:.1f} MiB without): {(busy-idle)/slow:.1f} KiB per connection")
PY
)")
}

# The slow uploads: /ping while they are open, and what they hold.
row_uploads() {
  local label="32+${UPLOADS}up" rss0 threads0 files0 rss1 threads1 files1 spool1 ended
  rss0=$(status_of VmRSS)
  threads0=$(status_of Threads)
  files0=$(open_files)
  start_client uploads python3 bench/ping/uploads.py trickle "$svc_port" "$token" "$UPLOADS" "$UPLOAD_ADDRS" 2 \
    "$UPLOAD_BYTES" "$UPLOAD_RATE" || return 1
  sleep 2  # a few pieces of each
  measure s "$service_url" 32 || { stop_client; return 1; }
  rss1=$(status_of VmRSS)
  threads1=$(status_of Threads)
  files1=$(open_files)
  spool1=$(spool_files)
  stop_client
  ended=$(client_said ended)
  n_rps="" n_p99=""
  row "$label"
  notes+=("  ($label: $UPLOADS signed-in uploads from $UPLOAD_ADDRS addresses, each declaring $UPLOAD_BYTES bytes,"
          "   send ${UPLOAD_RATE} bytes a second; p99 ${s_p99} ms beside ${p99_32:-(not measured)} ms without them;"
          "   uploads the service ended: ${ended#ended })")
  notes+=("$(python3 - "$UPLOADS" "$rss0" "$rss1" "$threads0" "$threads1" "$files0" "$files1" "$spool1" <<'PY'
import sys
n, idle, busy, t0, t1, f0, f1, spool = (int(x) for x in sys.argv[1:])
print(f"service with {n} uploads open: {t1} threads ({t0} without), resident {busy/1024:.1f} MiB "
      f"({idle/1024:.1f} MiB without): {(busy-idle)/n:.1f} KiB per upload; {f1} open files "
      f"({f0} without), {spool} of them upload spool files")
PY
)")
}

# The 1-byte chunks: their cost alone, then /ping while they run, then plain
# uploads of the same wire size.
row_chunks() {
  local label="32+${CHUNKED}ch" w0 w1 w2 w3 c0 c1 t0 t1 t2 t3 ended plain
  start_client chunks python3 bench/ping/uploads.py chunks "$svc_port" "$token" "$CHUNKED" "$CHUNKED_ADDR" \
    "$CHUNKED_WIRE" || return 1
  sleep 1
  t0=$(date +%s.%N) w0=$(chunk_wire) c0=$(cpu_ticks)
  sleep "${DURATION%s}"
  t1=$(date +%s.%N) w1=$(chunk_wire) c1=$(cpu_ticks)
  t2=$(date +%s.%N) w2=$(chunk_wire)
  measure s "$service_url" 32 || { stop_client; return 1; }
  t3=$(date +%s.%N) w3=$(chunk_wire)
  stop_client
  ended=$(client_said ended)
  n_rps="" n_p99=""
  row "$label"
  notes+=("  ($label: $CHUNKED signed-in uploads from $CHUNKED_ADDR send their body in 1-byte chunks, each cut after"
          "   $CHUNKED_WIRE bytes on the wire and opened again; p99 ${s_p99} ms beside ${p99_32:-(not measured)} ms"
          "   without them; uploads the service ended: ${ended#ended }; cut and opened again: $(client_said cut | cut -d' ' -f2))")
  if ! plain=$(python3 bench/ping/uploads.py plain "$svc_port" "$token" "$CHUNKED_ADDR" "$CHUNKED_WIRE" "$svc_pid" 2>&1)
  then
    notes+=("  (plain uploads failed: $(printf '%s' "$plain" | tail -c 300 | tr '\n' ' '))")
    plain=""
  fi
  notes+=("$(python3 - "$(getconf CLK_TCK)" "$t0" "$t1" "$t2" "$t3" "$w0" "$w1" "$w2" "$w3" "$c0" "$c1" "$CHUNKED_WIRE" \
    "$plain" <<'PY'
import sys
hz = int(sys.argv[1])
t0, t1, t2, t3 = (float(x) for x in sys.argv[2:6])
w0, w1, w2, w3, c0, c1 = (int(x) for x in sys.argv[6:12])
wire, plain = int(sys.argv[12]), sys.argv[13].split()
mb = lambda b: b / 1e6
chunked = (c1 - c0) / hz / mb(w1 - w0) if w1 > w0 else float("inf")
line = (f"service CPU per MB on the wire: 1-byte chunks {chunked:.4f} s (at {mb(w1 - w0) / (t1 - t0):.1f} MB/s alone, "
        f"{mb(w3 - w2) / (t3 - t2):.1f} MB/s during the row)")
if plain:
    n, ticks = int(plain[1]), int(plain[5])
    per = ticks / hz / mb(n * wire)
    line += f", a plain upload of {wire} bytes {per:.4f} s ({n} uploads)"
    line += f": {chunked / per:.1f} times (target at most 10)" if per > 0 else ": too little CPU to compare"
print(line)
PY
)")
}

echo "POST /ping, wrk -t$THREADS -d$DURATION, $(nproc) cores"
printf "%-9s %14s %14s %7s %13s %13s\n" conns "service rps" "nginx rps" ratio "service p99" "nginx p99"
for c in $CONNS; do
  if measure s "$service_url" "$c" && measure n "$nginx_url" "$c"; then
    row "$c"
    [ "$c" = 32 ] && p99_32=$s_p99
  else
    row_failed "$c"
  fi
done
if [ "$SLOW" -gt 0 ]; then row_slow || row_failed "32+$SLOW"; fi
if [ "$UPLOADS" -gt 0 ]; then
  if [ $((UPLOADS * UPLOAD_BYTES)) -gt $((SPOOL_BYTES / 4)) ]; then
    notes+=("  (note: $UPLOADS x $UPLOAD_BYTES bytes is more than a quarter of the spool; raise SPOOL_BYTES)")
  fi
  sleep 1  # the connections of the row before are gone
  row_uploads || row_failed "32+${UPLOADS}up"
fi
if [ "$CHUNKED" -gt 0 ]; then
  sleep 1
  row_chunks || row_failed "32+${CHUNKED}ch"
fi
for line in "${notes[@]}"; do echo "$line"; done
echo "service peak RSS: $(bench_peak_rss)"
echo "service threads at the end: $(status_of Threads)"
