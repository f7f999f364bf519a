#!/usr/bin/env bash
# The service's connection places under a flood: CONNS connections (the
# service's http.max_connections, default 10000) from ADDRS loopback
# addresses (250 each by default, under the limit per address) send half a
# request header and then a byte a second, each opened again at once when
# the service ends it (its 408, or its place given to a newcomer). Under it,
# from another address, COUNT times a second apart: POST /ping and a login
# (POST /api/v1/auth/login, the password encrypted under the service's
# public key as a client does), each on a new connection given 10 s.
# Prints each request's outcome and time, how many of each succeeded, and
# how many flood connections the service ended meanwhile. Target: 10 of 10
# of each. Asserts nothing.
#
#   bench/ping/slots.sh                     # Release build, 10000 from 40, 10 of each
#   CONNS=2000 ADDRS=8 COUNT=5 bench/ping/slots.sh
#   BENCH_BIN=/path/to/qvserver bench/ping/slots.sh   # another build of the server
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

CONNS=${CONNS:-10000}
ADDRS=${ADDRS:-40}
COUNT=${COUNT:-10}
PROBE_FROM=127.0.9.1

bench_need curl openssl
bench_build -q qvserver
bench_init slots
bench_start_services
bench_start_service slots 'Bench#12345' "http.max_connections=$CONNS"
bench_login

bench_flood python3 bench/ping/slots.py flood "$svc_port" "$CONNS" "$ADDRS"
sleep 2  # a couple of bytes on each
before=$(bench_flood_reopened)
echo "flood: $CONNS connections from $ADDRS addresses open; the service holds $(find "/proc/$svc_pid/fd" -mindepth 1 | wc -l) descriptors"
python3 bench/ping/slots.py probe "$svc_port" "$PROBE_FROM" "$COUNT" 1 "$login_body"
after=$(awk '$1 == "flood" {o = $2; r = $3} END {print o + 0, r + 0}' "$work/flood.out")
echo "flood connections open at the end: ${after% *}; opened again during the probes: $(( ${after#* } - before ))"
echo "service peak RSS: $(bench_peak_rss)"
