#!/usr/bin/env bash
# Accounts whose uploads declare large bodies and send them slowly, beside
# another user's uploads. ACCOUNTS accounts without any role, each from an
# address of its own with one connection, declare a multipart upload of
# DECLARED bytes (1 GiB) to /api/v1/file/receive and send RATE bytes a second
# of it (opened again a second after the service ends one). After HOLD
# seconds of that, another user (also without a role, from an address of its
# own) uploads TRIES files of SMALL bytes (64 KiB), then TRIES of LARGE bytes
# (20 MiB), one after the other, each on a connection of its own. Prints what
# the service's spool files held when the other user began, how many of the
# other user's uploads succeeded (HTTP 200, status 0) and how the others were
# answered, and how the slow uploads were ended. The upload spool keeps the
# service's defaults (4 GiB, a quarter of it a client's share). Target: all
# of the other user's uploads succeed. Asserts nothing.
#
#   bench/spoolroom/run.sh
#   BENCH_BIN=/path/to/qvserver bench/spoolroom/run.sh
#   ACCOUNTS=8 HOLD=30 bench/spoolroom/run.sh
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

bench_need curl openssl python3
bench_build -q qvserver
bench_init spoolroom
bench_start_services
bench_start_service spoolroom 'Bench#12345'

# The accounts (spool1...) and the other user (spool0); none of them has a
# role.
bench_accounts spool 0 "$ACCOUNTS"

bench_login
tokens=""
for i in $(seq 1 "$ACCOUNTS"); do tokens+="${tokens:+,}$(bench_login_as "spool$i")"; done
other=$(bench_login_as spool0)

echo "$ACCOUNTS accounts x 1 upload declaring $DECLARED bytes to /api/v1/file/receive at $RATE B/s," \
  "${HOLD}s before the other user's uploads; upload spool: the service's defaults; $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/spoolroom/declare.py "$svc_port" "$svc_pid" "$tokens" "$DECLARED" "$RATE" "$HOLD" \
  "$other" "$SMALL,$LARGE" "$TRIES"
echo "target: $TRIES of $TRIES of each size"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "peak resident memory of the service: $(bench_peak_rss)"
