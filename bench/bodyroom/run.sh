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

# The accounts and the other user sign in with the administrator's
# password, under the role every user has.
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -q >/dev/null <<SQL
insert into sysuser(usercode, username, password, mobile, email, isoperator, createuserid, modifyuserid)
select 'room' || g, 'Room user ' || g, (select password from sysuser where usercode = 'admin'),
       '1390000' || g, 'room' || g || '@example.org', 1, 10000, 10000
from generate_series(0, $ACCOUNTS) g;
insert into sysuserrole(user_id, role_id) select id, 10001 from sysuser where usercode like 'room%';
SQL

bench_login
login_as() {
  local body=${login_body/\"usercode\":\"admin\"/\"usercode\":\"$1\"}
  curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d "$body" \
    "$base/api/v1/auth/login" | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print(r["data"])'
}
tokens=""
for i in $(seq 1 "$ACCOUNTS"); do tokens+="${tokens:+,}$(login_as "room$i")"; done
other=$(login_as room0)

echo "$ACCOUNTS accounts x $CONNS connections declaring $DECLARED bytes to /api/v1/dept/list, $FIRST at once," \
  "then $RATE B/s, ${HOLD}s before the other user's bodies; body memory: the service's default; $(nproc) cores"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/bodyroom/flood.py "$svc_port" /api/v1/dept/list "$tokens" "$CONNS" "$DECLARED" "$RATE" "$HOLD" \
  "$other" 32768,204800 "$TRIES" "$FIRST"
echo "target: $TRIES of $TRIES of each size"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "peak resident memory of the service: $(bench_peak_rss)"
