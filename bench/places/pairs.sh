#!/usr/bin/env bash
# A newcomer refused at its address's connection limit is answered 503 from
# a place of its own, where it waits for its header and lingers after its
# answer; the next newcomer of its address must not be served in that place.
# The trick: a newcomer that sends nothing, and GAP (0.3) seconds later a
# second that posts a body. Every connection comes from one address (FROM,
# 127.0.50.1); a body is POST /api/v1/dept/list (behind the session check,
# signed in) declaring a large Content-Length and sent at RATE (1100) bytes
# a second, above the engine's body rate, never ended. A body is served when
# no answer came within WATCH seconds and the service took its bytes as they
# came (its side of the connection held less than a second of them unread);
# answered 503 (or another status); closed unread; or unread (open,
# unanswered, its bytes left lying). Rows, each on a service of its own:
#   (a) http.max_connections_per_address LIMIT (4): one account keeps LIMIT
#       bodies of DECLARED (1 MiB) served, then PAIRS (20) times, one after
#       the other: an idle newcomer, and GAP seconds later a body, judged
#       after WATCH (3) seconds; the idle one is closed then. Served bodies
#       go on to the end. Prints how the second newcomers were judged, how
#       the idle ones ended, and the most bodies served at once.
#   (b) the default settings (max_connections 10000, a quarter of it an
#       address; fewer where the service's open-file limit allows fewer, as
#       its log says: the row prints the limit in force): PROCS (4)
#       processes, each signed in as an account of its own (so that no
#       user's worker line fills), keep INFLIGHT (400) pairs
#       each under way, a new one as soon as one is judged. Bodies of
#       DECLARED_B (16 KiB, the largest that takes no body memory, so that
#       no share of it refuses them first), judged after WATCH_B (2)
#       seconds, closed by the client before their last byte (about 15 s
#       each); until some were refused and the most served at once has not
#       grown for STEADY (5) seconds, or for SECONDS_B (60). Prints, every
#       second, the bodies served at that moment and how the bodies were
#       judged so far, then the most served at once. An engine that lets
#       the address past its limit shows here what the client reached
#       within a body's life, not a bound of its own.
# Also the machine's load before and after each row, the service's log lines
# on its connection limits and on full worker lines (a refusal that is not
# the address's). Targets: (a) 0 of PAIRS second newcomers served, at most
# LIMIT bodies served at once; (b) at most the per-address limit in force
# (2500 at the defaults) served at once. Asserts nothing.
#
#   bench/places/pairs.sh                           # Release build, both rows
#   BENCH_BIN=/path/to/qvserver bench/places/pairs.sh
#   ROWS=a PAIRS=40 bench/places/pairs.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

LIMIT=${LIMIT:-4}
PAIRS=${PAIRS:-20}
GAP=${GAP:-0.3}
WATCH=${WATCH:-3}
RATE=${RATE:-1100}
DECLARED=${DECLARED:-1048576}
DECLARED_B=${DECLARED_B:-16384}
WATCH_B=${WATCH_B:-2}
PROCS=${PROCS:-4}
INFLIGHT=${INFLIGHT:-400}
SECONDS_B=${SECONDS_B:-60}
STEADY=${STEADY:-5}
FROM=${FROM:-127.0.50.1}
ROWS=${ROWS:-ab}
ROUTE=/api/v1/dept/list

bench_need curl openssl python3
bench_build -q qvserver
bench_init places-pairs
bench_start_services
load() { cut -d' ' -f1-3 /proc/loadavg; }

# row NAME [KEY=VALUE...]: a service of its own, its accounts (pairs1...)
# under the role every user has, and their tokens in `tokens`.
row() {
  local name=$1 i
  shift
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work/run/log"
  bench_start_service "$name" 'Bench#12345' "$@"
  bench_accounts pairs 1 "$PROCS" 10001
  bench_login
  tokens=""
  for i in $(seq 1 "$PROCS"); do tokens+="${tokens:+,}$(bench_login_as "pairs$i")"; done
}

# The per-address limit at the defaults: a quarter of the connections in
# all (256 at least), the setting or what the open-file limit allowed.
per_address_in_force() {
  local all
  all=$(grep -ho '"in_force":[0-9]*' "$work/run/stdout.txt" "$work/run/log/"* 2>/dev/null | head -1 | cut -d: -f2)
  all=${all:-10000}
  echo "$(( all / 4 > 256 ? all / 4 : 256 )) (a quarter of $all connections in all)"
}

# What the service's log says of its limits and of full worker lines.
row_end() {
  sleep 1  # the log written
  bench_service_end | sed 's/^/  /'
  echo "  its log lines on full worker lines: $(cat "$work/run/log/"* "$work/run/stdout.txt" 2>/dev/null |
    grep -c "too many requests waiting for a worker" || true)"
}

echo "all from $FROM; bodies to $ROUTE at $RATE B/s; $(nproc) cores"
case $ROWS in *a*)
  row pairs_limit "http.max_connections_per_address=$LIMIT"
  echo "(a) max_connections_per_address $LIMIT: $LIMIT bodies of $DECLARED bytes, then $PAIRS pairs" \
    "(idle, body ${GAP}s later, judged after ${WATCH}s)  (load before: $(load))"
  python3 bench/places/pairs.py pairs "$svc_port" "$FROM" "${tokens%%,*}" "$ROUTE" "$DECLARED" "$RATE" \
    "$LIMIT" "$PAIRS" "$GAP" "$WATCH" | sed 's/^/  /'
  echo "  load after: $(load); target: 0 of $PAIRS second newcomers served, at most $LIMIT bodies served at once"
  row_end ;;
esac
case $ROWS in *b*)
  row pairs_default
  echo "(b) default settings: $PROCS processes x $INFLIGHT pairs under way, bodies of $DECLARED_B bytes" \
    "judged after ${WATCH_B}s  (load before: $(load))"
  python3 bench/places/pairs.py crowd "$svc_port" "$FROM" "$tokens" "$ROUTE" "$DECLARED_B" "$RATE" "$GAP" \
    "$WATCH_B" "$INFLIGHT" "$SECONDS_B" "$STEADY" >"$work/crowd.out" 2>"$work/crowd.err" || true
  awk '$1 == "crowd" {printf "  %3d s: served now %5d, most %5d, judged %6d:", $2, $3, $4, $5;
       for (i = 6; i <= NF; i++) printf " %s", $i; print ""}' "$work/crowd.out"
  [ -s "$work/crowd.err" ] && sed 's/^/  client: /' "$work/crowd.err" | tail -5
  echo "  most bodies served at once: $(awk '$1 == "most" {print $2}' "$work/crowd.out")  (load after: $(load))"
  echo "  target: at most the per-address limit in force, $(per_address_in_force)"
  row_end ;;
esac
