#!/usr/bin/env bash
# Request bodies in progress hold connection places. With
# http.max_connections=PLACES, CONNS connections without a token from ADDRS
# loopback addresses (127.0.1.1, ...) each post a chunked body
# (Transfer-Encoding: chunked) to the open route POST /api/v1/auth/login and
# keep it going, each opened again when the service ends it. Two floods, one
# row each:
#   extension  every second one 1-byte chunk padded with about 1 KB of chunk
#              extension (1;x=aaa...\r\nA\r\n)
#   bytes      1,100 bytes of body a second, one chunk a second
# After SETTLE seconds of a flood, from another address (127.0.9.1), for
# PROBE_SECONDS: POST /ping, one after the other, each on a new connection,
# the next GAP seconds after the last one ended, each given GIVEN seconds
# (by default one every 0.1 s for 60 s, 2 s each). Prints, per flood, how
# many were answered of how many and the share, how many flood connections
# the service ended during the probes, and the machine's load (1-minute
# average) when the probes began and ended. Target: at least 99 % of the
# /ping probes answered under each flood. Asserts nothing.
#
#   bench/places/bodies.sh                          # Release build, 1000 from 8, both floods
#   BENCH_BIN=/path/to/qvserver bench/places/bodies.sh
#   FLOODS=bytes PROBE_SECONDS=20 bench/places/bodies.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

PLACES=${PLACES:-1000}
CONNS=${CONNS:-1000}
ADDRS=${ADDRS:-8}
FLOODS=${FLOODS:-"extension bytes"}
SETTLE=${SETTLE:-3}
PROBE_SECONDS=${PROBE_SECONDS:-60}
GAP=${GAP:-0.1}
GIVEN=${GIVEN:-2}
PROBE_FROM=127.0.9.1

bench_need curl openssl
bench_build -q qvserver
bench_init places-bodies
bench_start_services
bench_start_service places_bodies 'Bench#12345' "http.max_connections=$PLACES"
load() { cut -d' ' -f1 /proc/loadavg; }

echo "$(nproc) cores; max_connections $PLACES; $CONNS chunked logins from $ADDRS addresses;" \
  "/ping probes from $PROBE_FROM: ${PROBE_SECONDS} s, ${GAP} s apart, each given ${GIVEN} s"
for kind in $FLOODS; do
  bench_flood python3 bench/places/places.py flood "$svc_port" "$CONNS" "$ADDRS" "$kind"
  sleep "$SETTLE"
  before=$(bench_flood_reopened)
  load0=$(load)
  result=$(python3 bench/places/places.py probe "$svc_port" "$PROBE_FROM" "$PROBE_SECONDS" "$GAP" "$GIVEN")
  after=$(bench_flood_reopened)
  printf '%-10s /ping %s\n' "$kind" "$result"
  printf '%-10s flood connections the service ended during the probes: %d; load %s at the start, %s at the end\n' \
    "" "$((after - before))" "$load0" "$(load)"
  bench_stop_flood
  sleep 2  # the flood's connections closed
done
echo "target: at least 99 % of the /ping probes answered under each flood"
