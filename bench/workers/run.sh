#!/usr/bin/env bash
# What one signed-in account's requests for a large list leave to the other
# users. The database holds DEPTS departments (10,500: the department list,
# /api/v1/dept/list with body {}, then answers about 32 MB). One account
# whose role grants no right (the list asks none) sends REQUESTS requests for
# it from one address, each on a connection of its own, and closes each at
# once after sending it (about 20 KB in all). Meanwhile another user (the
# administrator) probes from another address: every GAP seconds, without
# waiting for the earlier ones, a POST /ping and a signed-in POST
# /api/v1/role/list, each on a new connection given 30 s. Rows:
#   (a) one burst, PROBE seconds of probes (10 s: 20 of each);
#   (b) the burst again every EVERY seconds for REPEAT seconds of probes;
#   (c) one burst whose answers the account reads whole.
# The service is left to settle (both probes quick three times in a row)
# before each row. Prints per row and probe kind how many failed (no answer
# 200 with status 0 within 30 s), how many took over 1 s, the longest, and
# the load average of the machine before and after the row. Target: under
# each row no probe fails and at most 1 in 10 takes over 1 s. The service
# runs its default 64 handler workers. Asserts nothing.
#
#   bench/workers/run.sh
#   BENCH_BIN=/path/to/qvserver bench/workers/run.sh
#   ROWS=a REQUESTS=128 bench/workers/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DEPTS=${DEPTS:-10500}
REQUESTS=${REQUESTS:-64}
GAP=${GAP:-0.5}
PROBE=${PROBE:-10}
EVERY=${EVERY:-5}
REPEAT=${REPEAT:-30}
ROWS=${ROWS:-abc}
SETTLE=${SETTLE:-300}

bench_need curl openssl python3
bench_build -q qvserver
bench_init workers
bench_start_services
bench_start_service workers 'Bench#12345'

# The account, under the role every user has, which grants no right.
bench_accounts burst 1 1 10001
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -q >/dev/null <<SQL
insert into department(deptcode, deptname, fatherid, description, createuserid, modifyuserid)
  select 'd' || g, '部门' || g, 0, repeat('部门的说明', 10) || g, 10000, 10000 from generate_series(1, $DEPTS) g;
analyze;
SQL

bench_login
account=$(bench_login_as burst1)

# One request alone, as the administrator: the answer's size and time.
alone=$(curl -s -o "$work/list.json" -w '%{time_total}' -X POST -H "XClientType: tavrelweb" \
  -H "Authorization: Bearer $token" -H "Content-Type: application/json" -d '{}' "$base/api/v1/dept/list")
echo "$DEPTS departments: /api/v1/dept/list answers $(wc -c <"$work/list.json") bytes, in ${alone} s alone;" \
  "$REQUESTS requests a burst; probes every ${GAP} s; $(nproc) cores"

load() { cut -d' ' -f1-3 /proc/loadavg; }
row() {
  local name=$1 every=$2 seconds=$3 mode=$4
  python3 bench/workers/burst.py settle "$svc_port" "$token" "$SETTLE" | sed 's/^/  /'
  echo "$name  (load average before: $(load))"
  python3 bench/workers/burst.py run "$svc_port" "$account" "$token" "$REQUESTS" "$every" "$seconds" "$GAP" "$mode"
  echo "  load average after: $(load)"
}
case $ROWS in *a*) row "(a) one burst, connections closed after sending, ${PROBE} s of probes" 0 "$PROBE" close ;; esac
case $ROWS in *b*) row "(b) a burst every ${EVERY} s, connections closed after sending, ${REPEAT} s of probes" \
                     "$EVERY" "$REPEAT" close ;; esac
case $ROWS in *c*) row "(c) one burst, answers read whole, ${PROBE} s of probes" 0 "$PROBE" read ;; esac
echo "peak resident memory of the service: $(bench_peak_rss)"
