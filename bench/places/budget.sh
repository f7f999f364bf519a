#!/usr/bin/env bash
# Connection places past the descriptor budget. The service starts under an
# open-file limit of NOFILE (2048, soft and hard) with http.max_connections
# at its default (10000), more places than it can have descriptors for,
# while CONNS (2000) connections from ADDRS (10) loopback addresses
# (127.0.1.1, ...) trickle their request headers: a header line a second,
# never ending it, each opened again when the service ends it. After SETTLE
# seconds of that, from another address (127.0.9.1), for PROBE_SECONDS (44):
# POST /ping, one after the other, each on a new connection, the next GAP
# (0.2) seconds after the last one ended, each given GIVEN (15) seconds.
# Prints how many were answered, how many of them took over 1 s, how many
# failed (closed, reset or timed out) and the longest; then the same with
# http.max_connections=LIMITED (800), fewer places than descriptors, as the
# comparison. Also, per row, the open-file limit the service runs under, its
# log lines at start that mention the connection limit, open files or
# descriptors, how many flood connections it ended during the probes, and
# the machine's load (1-minute average) when the probes began and ended.
# Target: at least 150 answers in 44 s, at most 2 over 1 s, none failed
# (each row). Asserts nothing.
#
#   bench/places/budget.sh                          # Release build, 2000 from 10 under 2048 files
#   BENCH_BIN=/path/to/qvserver bench/places/budget.sh
#   CONNS=3000 ADDRS=15 LIMITED=0 bench/places/budget.sh   # LIMITED=0: no comparison row
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

NOFILE=${NOFILE:-2048}
CONNS=${CONNS:-2000}
ADDRS=${ADDRS:-10}
SETTLE=${SETTLE:-3}
PROBE_SECONDS=${PROBE_SECONDS:-44}
GAP=${GAP:-0.2}
GIVEN=${GIVEN:-15}
LIMITED=${LIMITED:-800}
PROBE_FROM=127.0.9.1

bench_need curl openssl
bench_build -q qvserver
bench_init places-budget
bench_start_services
load() { cut -d' ' -f1 /proc/loadavg; }

# row NAME LABEL [KEY=VALUE...]: a service of its own under the flood.
row() {
  local name=$1 label=$2
  shift 2
  bench_stop_flood
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work/run/log"
  svc_nofile=$NOFILE bench_start_service "$name" 'Bench#12345' "$@"
  echo "== $label"
  echo "open-file limit of the service:" \
    "$(awk '/^Max open files/ {print "soft", $4, "hard", $5}' "/proc/$svc_pid/limits")"
  sleep 1  # the log written
  local said="connection|open.?file|descriptor|nofile|rlimit"
  echo "its start-up lines on the connection limit, open files or descriptors" \
    "(of $(cat "$work/run/log/"* 2>/dev/null | wc -l) lines in its log):"
  grep -ihE "$said" "$work/run/stdout.txt" "$work/run/log/"* 2>/dev/null | sed 's/^/  /' | head -20 || true
  grep -qihE "$said" "$work/run/stdout.txt" "$work/run/log/"* 2>/dev/null || echo "  (none)"

  bench_flood python3 bench/places/places.py flood "$svc_port" "$CONNS" "$ADDRS" trickle
  sleep "$SETTLE"
  local before after load0
  before=$(bench_flood_reopened)
  load0=$(load)
  echo "flood: $CONNS connections from $ADDRS addresses; the service holds" \
    "$(find "/proc/$svc_pid/fd" -mindepth 1 | wc -l) descriptors"
  echo "/ping in $PROBE_SECONDS s:" \
    "$(python3 bench/places/places.py probe "$svc_port" "$PROBE_FROM" "$PROBE_SECONDS" "$GAP" "$GIVEN")"
  after=$(bench_flood_reopened)
  echo "flood connections the service ended during the probes: $((after - before));" \
    "load $load0 at the start, $(load) at the end"
}

echo "$(nproc) cores; /ping probes from $PROBE_FROM: ${PROBE_SECONDS} s, ${GAP} s apart, each given ${GIVEN} s"
row budget_default "max_connections 10000 (default), open files $NOFILE"
[ "$LIMITED" -eq 0 ] ||
  row budget_limited "max_connections $LIMITED, open files $NOFILE" "http.max_connections=$LIMITED"
echo "target: at least 150 /ping answered in 44 s, at most 2 over 1 s, none failed"
