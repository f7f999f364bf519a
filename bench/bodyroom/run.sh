#!/usr/bin/env bash
# Accounts that declare large bodies and send them slowly, beside another
# user's requests. Two rows, each on a service of its own:
#   slow  ACCOUNTS low-privilege accounts (a role that grants no right),
#         CONNS connections each from an address of the account's own,
#         declaring DECLARED bytes to /api/v1/dept/list (a route that asks no
#         right), sending FIRST bytes of it at once (none by default) and
#         then RATE bytes a second (opened again when the service ends one, a
#         second later when FIRST is set); after HOLD seconds of that, another
#         user posts TRIES bodies of 32 KiB and TRIES of 200 KiB to the same
#         route, one at a time;
#   room  the body room taken: the same accounts, ROOM_CONNS (64) connections
#         each, declaring ROOM_DECLARED (1 MiB) and sending ROOM_FIRST
#         (960 KiB) of it at once, then RATE bytes a second; after HOLD
#         seconds the other user's bodies as above, then TRIES uploads of
#         64 KiB and TRIES of 20 MiB to /api/v1/file/receive.
# Prints how many of the other user's requests were served (HTTP 200, status
# 0) per kind and size and how the others were answered, what the service held
# when they began (the room row: resident memory, upload spool files), how
# many of the slow connections the service ended, and the service's log lines
# on max_connections. Target: all of them served, in each row. Asserts
# nothing.
#
#   bench/bodyroom/run.sh            # Release build, both rows
#   BENCH_BIN=/path/to/qvserver ACCOUNTS=8 bench/bodyroom/run.sh
#   ROWS=slow FIRST=8388608 bench/bodyroom/run.sh   # 8 MiB of each body at once, then 1.1 KB/s
#   ROWS=room bench/bodyroom/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

ACCOUNTS=${ACCOUNTS:-4}
CONNS=${CONNS:-4}
DECLARED=${DECLARED:-16777216}
RATE=${RATE:-1100}
HOLD=${HOLD:-15}
TRIES=${TRIES:-10}
FIRST=${FIRST:-0}
ROOM_CONNS=${ROOM_CONNS:-64}
ROOM_DECLARED=${ROOM_DECLARED:-1048576}
ROOM_FIRST=${ROOM_FIRST:-983040}
ROWS=${ROWS:-"slow room"}

bench_need curl openssl python3
bench_build -q qvserver
bench_init bodyroom
bench_start_services

# row NAME CONNS DECLARED FIRST UPLOADS: a service of its own, its accounts
# (room1...) and the other user (room0) under the role every user has.
row() {
  local name=$1 conns=$2 declared=$3 first=$4 uploads=$5 tokens="" other i
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work/run/log"
  bench_start_service "$name" 'Bench#12345'
  bench_accounts room 0 "$ACCOUNTS" 10001
  bench_login
  for i in $(seq 1 "$ACCOUNTS"); do tokens+="${tokens:+,}$(bench_login_as "room$i")"; done
  other=$(bench_login_as room0)
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 bench/bodyroom/flood.py "$svc_port" /api/v1/dept/list "$tokens" "$conns" "$declared" "$RATE" "$HOLD" \
    "$other" 32768,204800 "$TRIES" "$first" "$uploads" "$svc_pid"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  bench_service_end
}

echo "body memory: the service's default; $(nproc) cores"
for r in $ROWS; do
  case $r in
    slow)
      echo "== slow: $ACCOUNTS accounts x $CONNS connections declaring $DECLARED bytes to /api/v1/dept/list," \
        "$FIRST at once, then $RATE B/s, ${HOLD}s before the other user's bodies"
      row bodyroom "$CONNS" "$DECLARED" "$FIRST" ""
      echo "target: $TRIES of $TRIES of each size" ;;
    room)
      echo "== room: $ACCOUNTS accounts x $ROOM_CONNS connections declaring $ROOM_DECLARED bytes to" \
        "/api/v1/dept/list, $ROOM_FIRST at once, then $RATE B/s, ${HOLD}s before the other user's bodies and uploads"
      row bodyroom_room "$ROOM_CONNS" "$ROOM_DECLARED" "$ROOM_FIRST" 65536,20971520
      echo "target: $TRIES of $TRIES of each kind and size" ;;
  esac
done
