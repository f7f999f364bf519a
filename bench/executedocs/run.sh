#!/usr/bin/env bash
# Execute docs: the add of a 100-row doc with two files per row, the detail
# of a 200-row doc with three attachments per row (warm cache), /ed/list over
# the 1,000 docs of one day and a review page of 10 among 200,000 docs, the
# two lists beside pgbench running their SQL with the same client count in the
# same run. Prints the rates and the lists' ratios (target: at least 0.5 of
# pgbench). Asserts nothing.
#
#   bench/executedocs/run.sh
#   DURATION=5s CLIENTS=8 DOCS=50000 bench/executedocs/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
DOCS=${DOCS:-200000}
DAY=20240102

bench_need wrk c++ openssl
bench_build -q qvserver
bench_init executedocs
bench_start_services
bench_start_service executedocs 'Bench#Exec1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# 1,000 docs a day of two rows each, one problem row; two reviews per doc by
# the admin. One doc of 200 rows with three attachments per row. Files for
# the adds.
psql_db -c "
insert into department(deptcode, deptname) values('B1', 'site');
insert into sceneitem(code, name, class_id) values('SI1', 'pump', 10000);
insert into exectivetemplate_h(templatecode, templatename) values('T1', 'round');
insert into exectiveitem(itemcode, itemname, class_id, resulttypeid) values('I1', 'pressure', 10000, 301);
insert into executedoc_h(billnumber, billdate, dept_id, description, sourcetype, si_id, ep_id, eit_id, createuserid)
  select 'ED' || g, to_char(date '2024-01-01' + (g / 1000), 'YYYYMMDD'),
         (select id from department where deptcode = 'B1'), 'doc', 'UA',
         (select id from sceneitem where code = 'SI1'), 10000, (select id from exectivetemplate_h where templatecode = 'T1'), 10000
  from generate_series(1, $DOCS) g;
insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, iserr, createuserid)
  select h.id, r * 10, 1, 'v', case when r = 1 then 1 else 0 end, 10000
  from executedoc_h h cross join generate_series(1, 2) r;
insert into executedoc_review(hid, billnumber, consumeseconds, createuserid)
  select h.id, h.billnumber, 30, 10000 from executedoc_h h cross join generate_series(1, 2) r;
insert into executedoc_h(billnumber, billdate, description, sourcetype, createuserid)
  values('EDBIG', '20230101', 'big', 'UA', 10000);
insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, risklevel_id, hp_id, createuserid)
  select (select id from executedoc_h where billnumber = 'EDBIG'), r, 1, 'v', 1, 10000, 10000
  from generate_series(1, 200) r;
insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate, createuserid)
  select md5(g::text) || md5(g::text), 'ed' || g || '.jpg', 'photo' || g || '.jpg', '.jpg', now(), 10000
  from generate_series(1, 600) g;
insert into executedoc_file(billbid, billhid, fileid, createuserid)
  select b.id, b.hid, f.id, 10000 from executedoc_b b
  join filelist f on f.id between 3 * (b.rownumber - 1) + 1 and 3 * b.rownumber
  where b.hid = (select id from executedoc_h where billnumber = 'EDBIG');
analyze;"
big=$(psql_db -c "select id from executedoc_h where billnumber = 'EDBIG'")

bench_post_lua "$work/list.lua" "$token" "{\"querystring\":\"h.billdate = '$DAY' \"}"
bench_post_lua "$work/page.lua" "$token" "{\"querystring\":\"h.billdate = '$DAY' \",\"page\":3,\"perpage\":10}"
bench_post_lua "$work/detail.lua" "$token" "{\"id\":$big}"
python3 - >"$work/add.json" <<'PY'
import json
rows = [{"rownumber": r * 10, "eid": {"id": 1}, "exectivevalue": "v", "exectivevaluedisp": "v",
         "files": [{"file": {"fileid": 2 * r + 1}}, {"file": {"fileid": 2 * r + 2}}]} for r in range(100)]
print(json.dumps({"billdate": "20250101", "sourcetype": "UA", "execperson": {"id": 10000}, "body": rows}))
PY
bench_post_lua "$work/add.lua" "$token" "$(cat "$work/add.json")"

bench_sql_of src/dao/pg/site/executeDoc_lists.cpp kEDList "h.billdate = '$DAY'" >"$work/list.sql"
# The page's figures are the admin's ($1).
bench_sql_of src/dao/pg/site/executeDoc_lists.cpp kEDReviewPage "h.billdate = '$DAY'" page | sed 's/\$1::int/10000/g' >"$work/page.sql"

echo "$(nproc) cores, $CLIENTS clients, -d$DURATION (the lists through bench/httpload, detail and add through wrk), $DOCS docs"
for entry in list:ed/list page:ed/reviewlistpage detail:ed/detail; do
  name=${entry%%:*}; route=${entry#*:}
  body=$(sed -n 's/^wrk.body = \[\[\(.*\)\]\]$/\1/p' "$work/$name.lua")
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" -d "$body" "$base/api/v1/$route" \
    >"$work/reply.json"
  python3 - "$work/reply.json" "$route" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
d = r["data"]
n = len(d) if isinstance(d, list) else len(d.get("eds") or d.get("body") or [])
print("  /%s: %d entries, %d bytes" % (sys.argv[2], n, os.path.getsize(sys.argv[1])))
PY
done

for entry in list:ed/list page:ed/reviewlistpage; do
  name=${entry%%:*}; route=${entry#*:}
  body=$(sed -n 's/^wrk.body = \[\[\(.*\)\]\]$/\1/p' "$work/$name.lua")
  read -r s_rps s_p99 _ < <(bench_load "$base/api/v1/$route" "$CLIENTS" "$body" "$token")
  p_tps=$(bench_pgbench "$work/$name.sql" "$CLIENTS" "$CLIENTS")
  printf "%-34s %10s  %s\n" "/$route per s (warm)" "$s_rps" "p99 ${s_p99}ms"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done

read -r s_rps s_p99 _ < <(bench_wrk "$base/api/v1/ed/detail" "$CLIENTS" "$CLIENTS" "$work/detail.lua")
printf "%-34s %10s  %s\n" "/ed/detail 200x3 per s (warm)" "$s_rps" "p99 ${s_p99}ms"
read -r s_rps s_p99 errs _ < <(bench_wrk "$base/api/v1/ed/add" 2 2 "$work/add.lua")
printf "%-34s %10s  %s\n" "/ed/add 100x2 per s" "$s_rps" "p99 ${s_p99}ms, non-2xx $errs"
echo "  docs stored by the adds: $(psql_db -c "select count(*) from executedoc_h where billdate = '20250101'")"
