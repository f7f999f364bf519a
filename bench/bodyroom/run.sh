#!/usr/bin/env bash
# Accounts that declare large bodies and send them slowly, beside another
# user's bodies. ACCOUNTS low-privilege accounts (a role that grants no
# right), CONNS connections each from an address of the account's own,
# declaring DECLARED bytes to /api/v1/dept/list (a route that asks no right),
# sending FIRST bytes of it at once (none by default) and then RATE bytes a
# second (opened again when the service ends one, a second later when FIRST
# is set); after HOLD seconds of that, another user posts TRIES bodies of 32 KiB
# and TRIES of 200 KiB to the same route, one at a time. Prints how many of
# them were served (HTTP 200, status 0) and how the others were answered, and
# how many of the slow connections the service ended. Target: all of them
# served. Asserts nothing.
#
#   bench/bodyroom/run.sh            # Release build, 4 accounts x 4, 16 MiB at 1.1 KB/s
#   BENCH_BIN=/path/to/qvserver ACCOUNTS=8 bench/bodyroom/run.sh
#   FIRST=8388608 bench/bodyroom/run.sh   # 8 MiB of each body at once, then 1.1 KB/s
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

bench_need curl openssl
bench_build -q qvserver
bench_init bodyroom
bench_start_services
bench_start_service bodyroom 'Bench#12345'

# The accounts (room1...) and the other user (room0), under the role every
# user has.
bench_accounts room 0 "$ACCOUNTS" 10001

bench_login
tokens=""
for i in $(seq 1 "$ACCOUNTS"); do tokens+="${tokens:+,}$(bench_login_as "room$i")"; done
other=$(bench_login_as room0)

echo "$ACCOUNTS accounts x $CONNS connections declaring $DECLARED bytes to /api/v1/dept/list, $FIRST at once," \
  "then $RATE B/s, ${HOLD}s before the other user's bodies; body memory: the service's default; $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/bodyroom/flood.py "$svc_port" /api/v1/dept/list "$tokens" "$CONNS" "$DECLARED" "$RATE" "$HOLD" \
  "$other" 32768,204800 "$TRIES" "$FIRST"
echo "target: $TRIES of $TRIES of each size"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "peak resident memory of the service: $(bench_peak_rss)"
