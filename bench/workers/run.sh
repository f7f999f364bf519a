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
#   (c) one burst whose answers the account reads whole;
#   (d) BURSTERS (8) such accounts at once, each from an address of its own
#       (127.0.40.1, ...), each sending BURSTER_REQUESTS (8) requests for the
#       list and closing each at once; the /ping probes from an address of
#       their own (127.0.42.1), PROBE seconds of probes;
#   (e) the burst of (d) while the department table is locked: a psql
#       session holds "lock table department in access exclusive mode" from
#       before the burst until the probes end (then rolls back; the exit
#       stops it too).
# The service is left to settle (both probes quick three times in a row)
# before each row. Prints the list's time alone (target: within 1 s), then
# per row and probe kind how many failed (no answer 200 with status 0 within
# 30 s), how many took over 1 s, the longest, and the load average of the
# machine before and after the row. Target: under each row no probe fails
# and at most 1 in 10 takes over 1 s (in (e), /ping; the role list is
# reported). The service runs its default 64 handler workers. Asserts
# nothing.
#
# MAX_OPEN sets the service's postgresql.max_open_conns (config.example.yaml's
# 50 otherwise): fewer database connections than workers, or more. The
# database pool keeps its last connections for requests of clients that run
# nothing else, so another user's first request finds a connection as well
# as a worker. Target for (d) at MAX_OPEN=20 and at 50: the role list over
# 1 s at most once in 20, none failed; /ping as in the other rows.
#
#   bench/workers/run.sh
#   BENCH_BIN=/path/to/qvserver bench/workers/run.sh
#   ROWS=a REQUESTS=128 bench/workers/run.sh
#   ROWS=de SETTLE=120 bench/workers/run.sh
#   ROWS=d MAX_OPEN=20 bench/workers/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DEPTS=${DEPTS:-10500}
REQUESTS=${REQUESTS:-64}
GAP=${GAP:-0.5}
PROBE=${PROBE:-10}
EVERY=${EVERY:-5}
REPEAT=${REPEAT:-30}
ROWS=${ROWS:-abcde}
SETTLE=${SETTLE:-300}
BURSTERS=${BURSTERS:-8}
BURSTER_REQUESTS=${BURSTER_REQUESTS:-8}
MAX_OPEN=${MAX_OPEN:-}
PING_FROM=127.0.42.1

bench_need curl openssl python3
bench_build -q qvserver
bench_init workers
# The session that holds the department table locked in row (e), its input
# a pipe held open here on descriptor 7. Closing the pipe ends the session,
# and its transaction with it; the session is stopped when it lingers.
lock_pid=""
unlock_departments() {
  [ -n "$lock_pid" ] || return 0
  exec 7>&-
  for _ in $(seq 50); do kill -0 "$lock_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$lock_pid" 2>/dev/null || true
  wait "$lock_pid" 2>/dev/null || true
  lock_pid=""
}
bench_at_exit unlock_departments
lock_departments() {
  rm -f "$work/lock.in"
  mkfifo "$work/lock.in"
  psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt <"$work/lock.in" >"$work/lock.out" 2>&1 &
  lock_pid=$!
  exec 7>"$work/lock.in"
  echo "begin; lock table department in access exclusive mode; select 'held';" >&7
  for _ in $(seq 300); do
    grep -q '^held' "$work/lock.out" && return 0
    sleep 0.1
  done
  echo "the department table was not locked within 30 s: $(cat "$work/lock.out")"
  exit 1
}
bench_start_services
bench_start_service workers 'Bench#12345' ${MAX_OPEN:+"postgresql.max_open_conns=$MAX_OPEN"}

# The accounts, under the role every user has, which grants no right.
bench_accounts burst 1 "$((BURSTERS > 1 ? BURSTERS : 1))" 10001
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -q >/dev/null <<SQL
insert into department(deptcode, deptname, fatherid, description, createuserid, modifyuserid)
  select 'd' || g, '部门' || g, 0, repeat('部门的说明', 10) || g, 10000, 10000 from generate_series(1, $DEPTS) g;
analyze;
SQL

bench_login
account=$(bench_login_as burst1)
accounts=$account
for i in $(seq 2 "$BURSTERS"); do accounts+=",$(bench_login_as "burst$i")"; done

# One request alone, as the administrator: the answer's size and time.
alone=$(curl -s -o "$work/list.json" -w '%{time_total}' -X POST -H "XClientType: tavrelweb" \
  -H "Authorization: Bearer $token" -H "Content-Type: application/json" -d '{}' "$base/api/v1/dept/list")
echo "$DEPTS departments: /api/v1/dept/list answers $(wc -c <"$work/list.json") bytes, in ${alone} s alone" \
  "(target: within 1 s); $REQUESTS requests a burst; probes every ${GAP} s;" \
  "max_open_conns $(sed -n 's/^ *max_open_conns: *\([0-9]*\).*/\1/p' "$work/run/config.yaml"); $(nproc) cores"

load() { cut -d' ' -f1-3 /proc/loadavg; }
# row NAME EVERY SECONDS MODE [TOKENS REQUESTS PING_FROM [locked]]
row() {
  local name=$1 every=$2 seconds=$3 mode=$4 tokens=${5:-$account} requests=${6:-$REQUESTS}
  python3 bench/workers/burst.py settle "$svc_port" "$token" "$SETTLE" | sed 's/^/  /'
  [ "${8:-}" != locked ] || lock_departments
  echo "$name  (load average before: $(load))"
  python3 bench/workers/burst.py run "$svc_port" "$tokens" "$token" "$requests" "$every" "$seconds" "$GAP" "$mode" \
    ${7:+"$7"}
  [ "${8:-}" != locked ] || unlock_departments
  echo "  load average after: $(load)"
}
case $ROWS in *a*) row "(a) one burst, connections closed after sending, ${PROBE} s of probes" 0 "$PROBE" close ;; esac
case $ROWS in *b*) row "(b) a burst every ${EVERY} s, connections closed after sending, ${REPEAT} s of probes" \
                     "$EVERY" "$REPEAT" close ;; esac
case $ROWS in *c*) row "(c) one burst, answers read whole, ${PROBE} s of probes" 0 "$PROBE" read ;; esac
case $ROWS in *d*) row "(d) $BURSTERS accounts x $BURSTER_REQUESTS requests, connections closed after sending, /ping from $PING_FROM, ${PROBE} s of probes" 0 "$PROBE" close "$accounts" "$BURSTER_REQUESTS" \
                     "$PING_FROM" ;; esac
case $ROWS in *e*) row "(e) as (d), the department table locked for the row, ${PROBE} s of probes" 0 "$PROBE" close \
                     "$accounts" "$BURSTER_REQUESTS" "$PING_FROM" locked ;; esac
echo "peak resident memory of the service: $(bench_peak_rss)"
