#!/usr/bin/env bash
# Accounts whose uploads declare large bodies and send them slowly, beside
# another user's requests. ACCOUNTS accounts without any role; two rows, each
# on a service of its own:
#   slow   each account, from an address of its own with one connection,
#          declares a multipart upload of DECLARED bytes (1 GiB) to
#          /api/v1/file/receive and sends RATE bytes a second of it (opened
#          again a second after the service ends one); after HOLD seconds of
#          that, another user (also without a role, from an address of its
#          own) uploads TRIES files of SMALL bytes (64 KiB), then TRIES of
#          LARGE bytes (20 MiB), one after the other, each on a connection of
#          its own;
#   flood  each account holds FLOOD_CONNS (1,024) uploads from FLOOD_ADDRS (4)
#          addresses of its own, each declaring FLOOD_DECLARED bytes (64 KiB)
#          and sending RATE bytes a second of it; after HOLD seconds the other
#          user posts TRIES JSON bodies of 32 KiB and TRIES of 200 KiB to
#          /api/v1/dept/list, then the uploads as above.
# Prints what the service's spool files held when the other user began, how
# many of the other user's requests succeeded (HTTP 200, status 0) per kind
# and size and how the others were answered, how the slow uploads were ended,
# and the service's log lines on max_connections (the flood row needs more
# than 4,096 descriptors on each side: the client raises its open-file limit
# to the hard limit). The upload spool keeps the service's defaults (4 GiB, a
# quarter of it a client's share). Target: all of the other user's requests
# succeed, in each row. Asserts nothing.
#
#   bench/spoolroom/run.sh                        # both rows
#   BENCH_BIN=/path/to/qvserver bench/spoolroom/run.sh
#   ROWS=slow ACCOUNTS=8 HOLD=30 bench/spoolroom/run.sh
#   ROWS=flood FLOOD_CONNS=512 bench/spoolroom/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

ACCOUNTS=${ACCOUNTS:-4}
DECLARED=${DECLARED:-1073741824}
RATE=${RATE:-1100}
HOLD=${HOLD:-15}
SMALL=${SMALL:-65536}
LARGE=${LARGE:-20971520}
TRIES=${TRIES:-10}
FLOOD_CONNS=${FLOOD_CONNS:-1024}
FLOOD_ADDRS=${FLOOD_ADDRS:-4}
FLOOD_DECLARED=${FLOOD_DECLARED:-65536}
ROWS=${ROWS:-"slow flood"}

bench_need curl openssl python3
bench_build -q qvserver
bench_init spoolroom
bench_start_services

# row NAME DECLARED CONNS ADDRS BODIES: a service of its own, its accounts
# (spool1...) and the other user (spool0), none of them with a role.
row() {
  local name=$1 declared=$2 conns=$3 addrs=$4 bodies=$5 tokens="" other i
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  rm -rf "$work/run/log"
  bench_start_service "$name" 'Bench#12345'
  bench_accounts spool 0 "$ACCOUNTS"
  bench_login
  for i in $(seq 1 "$ACCOUNTS"); do tokens+="${tokens:+,}$(bench_login_as "spool$i")"; done
  other=$(bench_login_as spool0)
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 bench/spoolroom/declare.py "$svc_port" "$svc_pid" "$tokens" "$declared" "$RATE" "$HOLD" \
    "$other" "$SMALL,$LARGE" "$TRIES" "$conns" "$addrs" "$bodies"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  bench_service_end
}

echo "upload spool: the service's defaults; $(nproc) cores"
for r in $ROWS; do
  case $r in
    slow)
      echo "== slow: $ACCOUNTS accounts x 1 upload declaring $DECLARED bytes to /api/v1/file/receive at $RATE B/s," \
        "${HOLD}s before the other user's uploads"
      row spoolroom "$DECLARED" 1 1 ""
      echo "target: $TRIES of $TRIES of each size" ;;
    flood)
      echo "== flood: $ACCOUNTS accounts x $FLOOD_CONNS uploads from $FLOOD_ADDRS addresses each, declaring" \
        "$FLOOD_DECLARED bytes to /api/v1/file/receive at $RATE B/s, ${HOLD}s before the other user's bodies and uploads"
      row spoolroom_flood "$FLOOD_DECLARED" "$FLOOD_CONNS" "$FLOOD_ADDRS" 32768,204800
      echo "target: $TRIES of $TRIES of each kind and size" ;;
  esac
done
