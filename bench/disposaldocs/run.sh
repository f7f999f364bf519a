#!/usr/bin/env bash
# Disposal docs: /dd/list over the 1,000 docs of one day (each with its
# nine links and two attachment lists: one photo of its source execute-doc
# row, one file of its own; warm cache) beside pgbench running the list's
# SQL with the same client count in the same run. Prints the rate and the
# ratio (target: at least 0.5 of pgbench). Asserts nothing.
#
#   bench/disposaldocs/run.sh
#   DURATION=5s CLIENTS=8 DOCS=50000 bench/disposaldocs/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
DOCS=${DOCS:-100000}  # 1,000 a day
DAY=20240102

bench_need wrk openssl
bench_build -q qvserver
bench_init disposaldocs
bench_start_services
bench_start_service disposaldocs 'Bench#Disp1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# One confirmed execute doc a day with 1,000 problem rows, each row taken by
# a confirmed disposal doc of the same day; one photo per row, one file per
# disposal doc.
psql_db -c "
insert into department(deptcode, deptname) values('B1', 'site');
insert into sceneitem(code, name, class_id) values('SI1', 'pump', 10000);
insert into exectiveitem(itemcode, itemname, class_id, resulttypeid) values('I1', 'pressure', 10000, 301);
insert into executedoc_h(billnumber, billdate, dept_id, status, sourcetype, si_id, ep_id, createuserid, confirmuserid)
  select 'ED' || d, to_char(date '2024-01-01' + d, 'YYYYMMDD'), (select id from department where deptcode = 'B1'),
         1, 'UA', (select id from sceneitem where code = 'SI1'), 10000, 10000, 10000
  from generate_series(0, $DOCS / 1000 - 1) d;
insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, description, iserr, ishandle, hp_id, status,
                         isfinish, risklevel_id, createuserid)
  select h.id, r, (select id from exectiveitem where itemcode = 'I1'), 'v', 'leaks', 1, 1, 10000, 3, 1,
         (select min(id) from risklevel), 10000
  from executedoc_h h cross join generate_series(1, 1000) r;
insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate, createuserid)
  select md5(g::text) || md5(g::text), 'dd' || g || '.jpg', 'photo' || g || '.jpg', '.jpg', now(), 10000
  from generate_series(1, 2 * $DOCS) g;
insert into executedoc_file(billbid, billhid, fileid, createuserid)
  select b.id, b.hid, b.id, 10000 from executedoc_b b;
insert into disposedoc(billnumber, billdate, si_id, eid_id, exectivevalue, exectivevaluedisp, ep_id, dept_id, dp_id,
                       isfinish, starttime, endtime, eddescription, description, status, sourcetype,
                       sourcebillnumber, source_hid, sourcerownumber, source_bid, risklevel_id, createuserid,
                       confirmuserid, modifyuserid)
  select 'DD' || b.id, h.billdate, h.si_id, b.eid_id, b.exectivevalue, b.exectivevalue, h.ep_id, h.dept_id, 10000,
         1, '202401020800', '202401021700', b.description, 'fixed', 1, 'ED', h.billnumber, h.id, b.rownumber, b.id,
         b.risklevel_id, 10000, 10000, 10000
  from executedoc_b b join executedoc_h h on h.id = b.hid;
update executedoc_b b set dd_id = d.id, ddnumber = d.billnumber from disposedoc d where d.source_bid = b.id;
insert into disposedoc_file(billbid, fileid, createuserid) select d.id, $DOCS + d.id, 10000 from disposedoc d;
analyze;"

cond="b.billdate = '$DAY'"
bench_post_lua "$work/list.lua" "$token" "{\"querystring\":\"$cond \"}"
bench_sql_of src/dao/pg/site/disposeDoc.cpp kDDList "$cond" >"$work/list.sql"

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $DOCS docs"
body=$(sed -n 's/^wrk.body = \[\[\(.*\)\]\]$/\1/p' "$work/list.lua")
curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" -d "$body" "$base/api/v1/dd/list" \
  >"$work/reply.json"  # also warms the cache
python3 - "$work/reply.json" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
d = r["data"]
files = sum(len(x["problemfiles"]) + len(x["disposefiles"]) for x in d)
print("  /dd/list: %d docs, %d attachments, %d bytes" % (len(d), files, os.path.getsize(sys.argv[1])))
PY

# A reply of 1,000 docs takes longer than wrk's default 2 s time-out under load.
read -r s_rps s_p99 _ < <(bench_wrk "$base/api/v1/dd/list" "$CLIENTS" "$CLIENTS" "$work/list.lua" --timeout 30s)
p_tps=$(bench_pgbench "$work/list.sql" "$CLIENTS" "$CLIENTS")
printf "%-34s %10s  %s\n" "/dd/list per s (warm)" "$s_rps" "p99 ${s_p99}ms"
printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
