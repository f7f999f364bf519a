#!/usr/bin/env bash
# Class trees under load. Two figures, asserted nowhere:
#  - /sic/list over $CLASSES scene item classes (each under the class at half
#    its number) with a warm cache, beside pgbench running the list's SQL with
#    the same client count in the same run; prints the ratio (target >= 0.5);
#  - an edit in an executive item class tree of 500 and of $CLASSES live
#    classes, one request after the other: the time per edit and per class of
#    the tree (the parent check reads and walks the whole live tree once, so
#    the time per class must stay flat as the tree grows).
#
#   bench/trees/run.sh
#   DURATION=5s CLIENTS=8 CLASSES=5000 EDITS=200 bench/trees/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
CLASSES=${CLASSES:-5000}
EDITS=${EDITS:-200}

bench_need wrk openssl
bench_build -q qvserver
bench_init trees
bench_start_services
bench_start_service trees 'Bench#Trees1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# A tree of n classes named <prefix><k>, class k under class k/2 (class 1 at
# the top), creator and modifier the administrator.
plant_tree() {
  local table=$1 prefix=$2 n=$3
  psql_db -c "
insert into $table(classname, description, fatherid, createuserid, modifyuserid)
  select '$prefix' || g, '说明' || g, 0, 10000, 10000 from generate_series(1, $n) g;
update $table c set fatherid = p.id from $table p
  where c.classname ~ '^${prefix}[0-9]+$' and p.classname = '$prefix' || (substr(c.classname, ${#prefix} + 1)::int / 2);
analyze $table;"
}

plant_tree sceneitemclass s "$CLASSES"
echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $CLASSES classes"

# ---- /sic/list with a warm cache beside pgbench -------------------------------
bench_post_lua "$work/list.lua" "$token"
curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" "$base/api/v1/sic/list" \
  >"$work/reply.json"
python3 - "$work/reply.json" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
print("  /sic/list: %d classes, %d bytes" % (len(r["data"]), os.path.getsize(sys.argv[1])))
PY
# The list's SQL as the service runs it.
echo "select id, classname as name, description, fatherid, status, create_time as createdate,
  createuserid, modifyuserid, modify_time as modifydate, ts, dr
  from sceneitemclass where dr=0 order by ts desc;" >"$work/pgbench.sql"
read -r s_rps s_p99 _ < <(bench_wrk "$base/api/v1/sic/list" "$CLIENTS" "$CLIENTS" "$work/list.lua")
p_tps=$(bench_pgbench "$work/pgbench.sql" "$CLIENTS" "$CLIENTS")
printf "%-34s %10s  %s\n" "/sic/list per s (warm)" "$s_rps" "p99 ${s_p99}ms"
printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"

# ---- edit time against the size of the tree -----------------------------------
# Each edit moves one of the classes 2..EDITS+1 (each with its subtree) under
# class 1, with the stamp it holds: every edit passes the parent check, the
# name check and writes.
edit_run() {
  local n=$1 prefix=e$1_
  plant_tree exectiveitemclass "$prefix" "$n"
  psql_db -c "select json_agg(json_build_object('id', c.id, 'name', c.classname, 'ts', c.ts,
                'father', (select id from exectiveitemclass where classname = '${prefix}1')) order by c.id)
              from exectiveitemclass c where c.classname ~ '^${prefix}[0-9]+$'
                and substr(c.classname, ${#prefix} + 1)::int between 2 and $((EDITS + 1))" >"$work/edits.json"
  # Only this tree is live while it is measured.
  psql_db -c "update exectiveitemclass set dr=1 where dr=0 and classname !~ '^${prefix}[0-9]+$'"
  python3 - "$work/edits.json" "$svc_port" "$token" "$n" <<'PY'
import http.client, json, sys, time
edits, port, token, n = json.load(open(sys.argv[1])), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
conn = http.client.HTTPConnection("127.0.0.1", port)
headers = {"Content-Type": "application/json", "XClientType": "tavrelweb", "Authorization": "Bearer " + token}
start = time.perf_counter()
for e in edits:
    body = json.dumps({"id": e["id"], "name": e["name"], "fatherid": {"id": e["father"]}, "ts": e["ts"]})
    conn.request("POST", "/api/v1/eic/edit", body, headers)
    r = json.loads(conn.getresponse().read())
    assert r["status"] == 0, r
per_edit = (time.perf_counter() - start) / len(edits)
print("%-34s %10.2f ms  %6.3f us per class" % ("eic edit in a tree of %d" % n, per_edit * 1e3, per_edit * 1e6 / n))
PY
}
edit_run 500
edit_run "$CLASSES"
