#!/usr/bin/env bash
# Work orders: the add of one 200-row work order; /wo/list and /wo/refer at
# max_record (1,000 headers, 1,000 confirmed rows) with a warm cache beside
# pgbench running the SQL each one runs, with the same client count in the
# same run (target: at least 0.5 of pgbench); then 20 concurrent batch
# deletes of 5 work orders each on a service with max_open_conns 10 (target:
# every one finishes with status 0). Asserts nothing.
#
#   bench/workorders/run.sh
#   DURATION=5s CLIENTS=8 BENCH_BIN=build/qvserver bench/workorders/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
RECORDS=1000
BATCHES=20

bench_need wrk openssl pgbench curl
bench_build -q qvserver
bench_init workorders
bench_start_services
bench_start_service workorders 'Bench#Orders1'

# Restarts the service on its configuration with one postgresql key changed.
restart_with() {
  kill "$svc_pid" && wait "$svc_pid" 2>/dev/null || true
  sed -i "s/^\(\s*$1:\).*/\1 $2/" "$work/run/config.yaml"
  (cd "$work/run" && exec "$bin" >>"$work/run/stdout.txt" 2>&1) &
  svc_pid=$!
  bench_wait_port "$svc_port" || { echo "the service did not restart:"; tail -20 "$work/run/stdout.txt"; exit 1; }
}
restart_with max_record $RECORDS
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }
post() { curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
           -H "Content-Type: application/json" -d "${2:-{\}}" "$base/api/v1/$1"; }

# A department, a template; 1,000 confirmed work orders of one row each.
psql_db -c "
insert into department(deptcode, deptname) values('WOB', '巡检部');
insert into exectivetemplate_h(templatecode, templatename, description, allowaddrow, allowdelrow)
  values('T1', '日检', '日常巡检', 1, 1);
insert into workorder_h(billnumber, billdate, dept_id, description, status, workdate, createuserid, confirmuserid,
                        modifyuserid)
  select 'WO20260101' || lpad(g::text, 4, '0'), '20260101', (select max(id) from department), '指令' || g, 1,
         '20260102', 10000, 10000, 10000 from generate_series(1, $RECORDS) g;
insert into workorder_b(hid, rownumber, si_id, ep_id, description, eit_id, starttime, endtime, status, createuserid,
                        confirmuserid, modifyuserid)
  select id, 10, 0, 10000, '行', (select max(id) from exectivetemplate_h), '202601020800', '202601021700', 1,
         10000, 10000, 10000 from workorder_h;
analyze;" >/dev/null

# The add of one work order of 200 rows, ten times.
rows=$(python3 -c 'import json; print(json.dumps([{"rownumber": i, "execperson": {"id": 10000}, "description": "row %d" % i,
  "starttime": "202603010800", "endtime": "202603011700"} for i in range(1, 201)]))')
add_body="{\"billdate\":\"20260301\",\"workdate\":\"20260301\",\"description\":\"bench add\",\"body\":$rows}"
add_ms=$(for _ in $(seq 10); do
  curl -s -o "$work/add.json" -w '%{time_total}\n' -X POST -H "XClientType: tavrelweb" \
    -H "Authorization: Bearer $token" -H "Content-Type: application/json" -d "$add_body" "$base/api/v1/wo/add"
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["status"]==0, r["status"]' "$work/add.json"
done | python3 -c 'import sys; t=sorted(float(x) for x in sys.stdin); print("%.1f ms median, %.1f ms max" % (t[len(t)//2]*1000, t[-1]*1000))')
# Back to exactly max_record confirmed headers and rows for the lists.
psql_db -c "delete from workorder_b where hid in (select id from workorder_h where billdate='20260301');
            delete from workorder_h where billdate='20260301';" >/dev/null

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, max_record $RECORDS"
printf "%-34s %s\n" "/wo/add of 200 rows" "$add_ms"

list_body='{"queryString":""}'
bench_post_lua "$work/list.lua" "$token" "$list_body"
post wo/list "$list_body" >"$work/list.json"
post wo/refer "$list_body" >"$work/refer.json"
python3 - "$work/list.json" "$work/refer.json" <<'PY'
import json, os, sys
for p, what in zip(sys.argv[1:], ("/wo/list", "/wo/refer")):
    r = json.load(open(p))
    assert r["status"] == 0, (what, r["status"])
    print("  %s: %d entries, %d bytes" % (what, len(r["data"]), os.path.getsize(p)))
PY

# The SQL each list runs on a warm cache (count, then data), as pgbench scripts.
LIST_FROM=" from workorder_h left join department on workorder_h.dept_id = department.id left join sysuser as createuser on workorder_h.createuserid = createuser.id left join sysuser as modifyuser on workorder_h.modifyuserid = modifyuser.id where (workorder_h.dr = 0)"
REFER_FROM=" from workorder_b as b left join workorder_h as h on b.hid = h.id left join exectivetemplate_h as eith on b.eit_id = eith.id where (b.dr = 0 and h.dr = 0 and b.status = 1)"
cat >"$work/list.sql" <<SQL
select count(workorder_h.id)$LIST_FROM;
select workorder_h.id, workorder_h.billnumber, workorder_h.billdate, workorder_h.dept_id as "department.id", workorder_h.description, workorder_h.status, workorder_h.workdate, workorder_h.create_time as createdate, workorder_h.createuserid as "createuser.id", workorder_h.confirm_time as confirmdate, workorder_h.confirmuserid as "confirmuser.id", workorder_h.modify_time as modifydate, workorder_h.modifyuserid as "modifyuser.id", workorder_h.dr, workorder_h.ts$LIST_FROM order by workorder_h.ts desc;
SQL
cat >"$work/refer.sql" <<SQL
select count(b.id)$REFER_FROM;
select b.id, b.hid, b.rownumber, b.si_id as "sceneitem.id", b.ep_id as "execperson.id", b.description, b.eit_id as "eit.id", coalesce(eith.templatecode, '') as "eit.code", coalesce(eith.templatename, '') as "eit.name", coalesce(eith.description, '') as "eit.description", coalesce(eith.allowaddrow, 0) as "eit.allowaddrow", coalesce(eith.allowdelrow, 0) as "eit.allowdelrow", b.starttime, b.endtime, b.status, b.ev_id as evid, b.evnumber, b.create_time as createdate, b.createuserid as "createuser.id", b.confirm_time as confirmdate, b.confirmuserid as "confirmuser.id", b.modify_time as modifydate, b.modifyuserid as "modifyuser.id", b.ts, b.dr, h.billnumber, h.billdate, h.dept_id as "department.id", h.description as hdescription, h.workdate$REFER_FROM;
SQL

for what in list refer; do
  # A refer reply is large (every row carries its filled scene item): allow it time.
  read -r s_rps s_p99 s_non2xx _ < <(bench_wrk "$base/api/v1/wo/$what" "$CLIENTS" "$CLIENTS" "$work/list.lua" \
                                       --timeout 30s)
  p_tps=$(bench_pgbench "$work/$what.sql" "$CLIENTS" "$CLIENTS")
  printf "%-34s %10s  %s\n" "/wo/$what per s (warm)" "$s_rps" "p99 ${s_p99}ms, non-2xx $s_non2xx"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done

# Batch deletes: 20 at once, 5 free work orders of 3 rows each, on 10 connections.
restart_with max_open_conns 10
bench_login
psql_db -c "
insert into workorder_h(billnumber, billdate, description, createuserid)
  select 'WOB' || g, '20260401', 'batch' || (g % $BATCHES), 10000 from generate_series(1, $BATCHES * 5) g;
insert into workorder_b(hid, rownumber, ep_id, createuserid)
  select h.id, r, 10000, 10000 from workorder_h h, generate_series(1, 3) r where h.billdate = '20260401';" >/dev/null
for n in $(seq 0 $((BATCHES - 1))); do
  psql_db -c "select json_agg(json_build_object('id', id, 'ts', ts)) from workorder_h where description='batch$n'" \
    >"$work/batch$n.json"
done
start=$(date +%s.%N)
pids=()
for n in $(seq 0 $((BATCHES - 1))); do
  post wo/deletewos "$(cat "$work/batch$n.json")" >"$work/batch$n.out" &
  pids+=($!)
done
wait "${pids[@]}"
end=$(date +%s.%N)
ok=$(for n in $(seq 0 $((BATCHES - 1))); do
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$work/batch$n.out"
done | grep -c '^0$' || true)
left=$(psql_db -c "select count(*) from workorder_h where billdate='20260401' and dr=0")
printf "%-34s %10s  (%s of %s answered 0, %s bills left live, %.2f s)\n" "batch deletes, max_open_conns 10" \
  "$([ "$ok" = $BATCHES ] && [ "$left" = 0 ] && echo finished || echo FAILED)" "$ok" "$BATCHES" "$left" \
  "$(python3 -c "print($end - $start)")"
