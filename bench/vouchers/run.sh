#!/usr/bin/env bash
# Issue vouchers: the issue report at 5,000 lines (max_record 5000) beside
# pgbench running its SQL with the same client count in the same run (target:
# at least 0.5 of pgbench); a merged wizard run for 200 recipients (each post's
# confirmed quota of 5 rows, so 1,000 voucher rows); and the add of a voucher
# of 100 rows with 3 files each, beside pgbench running the same inserts.
# Prints the rates, times and ratios. Asserts nothing.
#
#   bench/vouchers/run.sh
#   DURATION=5s CLIENTS=8 bench/vouchers/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
LINES=${LINES:-5000}
RECIPIENTS=${RECIPIENTS:-200}
POSTS=${POSTS:-20}
WIZARD_RUNS=${WIZARD_RUNS:-10}
ADD_ROWS=${ADD_ROWS:-100}

bench_need wrk openssl pgbench
bench_build -q qvserver
bench_init vouchers
bench_start_services
bench_start_service vouchers 'Bench#Vouchers1' postgresql.max_record=$LINES
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# Articles, posts with a confirmed quota of 5 rows each, recipients spread
# over the posts, stored files, and the report's vouchers: 5 rows each.
psql_db -c "
insert into laborprotection(code, name, model, unit, createuserid)
  select 'lp' || g, '劳保用品' || g, 'M' || g, '副', 10000 from generate_series(1, 100) g;
insert into operatingpost(name) select '岗位' || g from generate_series(1, $POSTS) g;
insert into lpaquota_h(billdate, op_id, period, status, createuserid, confirmuserid)
  select '20260101', id, 'month', 1, 10000, 10000 from operatingpost where name like '岗位%';
insert into lpaquota_b(hid, rownumber, lp_id, quantity, description, status, createuserid)
  select h.id, r * 10, (select min(id) from laborprotection) + r, r, '定额' || r, 1, 10000
  from lpaquota_h h cross join generate_series(1, 5) r;
insert into sysuser(usercode, username, password, op_id)
  select 'u' || g, '领用人' || g, 'x', (select min(id) from operatingpost where name like '岗位%') + g % $POSTS
  from generate_series(1, $RECIPIENTS) g;
insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate, createuserid)
  select md5(g::text) || md5(g::text), 'ld' || g || '.jpg', 'sign' || g || '.jpg', '.jpg', now(), 10000
  from generate_series(1, 3) g;
insert into lpaissuedoc_h(billnumber, billdate, dept_id, description, period, startdate, enddate, createuserid)
  select 'LD20250101' || lpad(g::text, 5, '0'), '20250101', 1, '发放' || g, 'month', '20250101', '20250131', 10000
  from generate_series(1, $LINES / 5) g;
insert into lpaissuedoc_b(hid, rownumber, recipient_id, opname, deptname, lp_id, quantity, description, createuserid)
  select h.id, r * 10, 10000, '岗位', '部门', (select min(id) from laborprotection) + r, 1, '行', 10000
  from lpaissuedoc_h h cross join generate_series(1, 5) r;
analyze;"

post() { curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
           -H "Content-Type: application/json" -d "${2:-{\}}" "$base/api/v1/$1"; }

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION"

# ---- the report --------------------------------------------------------------
post ld/rep >"$work/rep.json"
python3 - "$work/rep.json" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
print("  /ld/rep: %d lines, %d bytes" % (len(r["data"]), os.path.getsize(sys.argv[1])))
PY
bench_post_lua "$work/post.lua" "$token"
bench_sql_of src/dao/pg/supplies/lpaIssueDoc.cpp kLDRep >"$work/rep.sql"
read -r s_rps s_p99 s_non2xx _ < <(bench_wrk "$base/api/v1/ld/rep" "$CLIENTS" "$CLIENTS" "$work/post.lua")
p_tps=$(bench_pgbench "$work/rep.sql" "$CLIENTS" "$CLIENTS")
printf "%-34s %10s  %s\n" "/ld/rep per s" "$s_rps" "p99 ${s_p99}ms, non-2xx $s_non2xx"
printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"

# ---- the wizard ------------------------------------------------------------------
wizard_body=$(psql_db -c "
select json_build_object(
  'params', json_build_object('billdate', '20260202', 'department', json_build_object('id', 0),
                              'description', 'bench', 'period', 'month', 'startdate', '20260201',
                              'enddate', '20260228', 'generationtype', 0),
  'recipients', json_agg(json_build_object('id', u.id, 'name', u.username, 'op_id', u.op_id,
                                           'opname', op.name, 'deptname', '部门') order by u.id))
from sysuser u join operatingpost op on op.id = u.op_id where u.usercode like 'u%'")
printf '%s' "$wizard_body" >"$work/wizard.json"
python3 - "$base" "$token" "$work/wizard.json" "$WIZARD_RUNS" <<'PY'
import json, sys, time, urllib.request
base, token, body_path, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
body = open(body_path, "rb").read()
times = []
for _ in range(runs):
    req = urllib.request.Request(base + "/api/v1/ld/wizard", data=body, method="POST", headers={
        "Content-Type": "application/json", "XClientType": "tavrelweb", "Authorization": "Bearer " + token})
    t = time.perf_counter()
    r = json.load(urllib.request.urlopen(req))
    times.append((time.perf_counter() - t) * 1000)
    assert r["status"] == 0 and len(r["data"]["vouchernumbers"]) == 1, (r["status"], r.get("statusMsg"))
n = len(json.load(open(body_path))["recipients"])
times.sort()
print("%-34s %10.1f  (median of %d; %d recipients, %d rows per voucher)" %
      ("/ld/wizard merged, ms per run", times[len(times) // 2], runs, n, 5 * n))
PY

# ---- the add: 100 rows, 3 files each -----------------------------------------
python3 - "$work/add.json" "$work/add.sql" "$ADD_ROWS" "$(psql_db -c "select min(id) from laborprotection")" \
  "$(psql_db -c "select string_agg(id::text, ',' order by id) from filelist where miniofilename like 'ld%'")" <<'PY'
import json, sys
out, sql_out, rows, lp, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5].split(",")
files = [int(f) for f in files]
body = {"billdate": "20260303", "period": "month", "startdate": "20260301", "enddate": "20260331",
        "description": "bench add", "sourcetype": "UA", "department": {"id": 0},
        "body": [{"rownumber": (i + 1) * 10, "recipient": {"id": 10000}, "opname": "岗位", "deptname": "部门",
                  "lp": {"id": lp + i % 50}, "quantity": 1, "description": "行",
                  "files": [{"file": {"fileid": f}} for f in files]} for i in range(rows)]}
json.dump(body, open(out, "w"), ensure_ascii=False)
# The same writes as pgbench statements: the number, the header, each row
# and each of its files, in one transaction.
s = ["begin;",
     "insert into serialno as s (datestring, vouchertype, serialno) values ('20260304', 'LD', 1) "
     "on conflict (vouchertype, datestring) do update set serialno = s.serialno + 1 returning s.serialno;",
     "insert into lpaissuedoc_h(billnumber, billdate, dept_id, description, period, startdate, enddate, sourcetype, "
     "status, createuserid) values('LD', '20260304', 0, 'bench add', 'month', '20260301', '20260331', 'UA', 0, 10000) "
     "returning id as hid \\gset"]
for i in range(rows):
    s.append("insert into lpaissuedoc_b(hid, rownumber, recipient_id, opname, deptname, lp_id, quantity, description, "
             "status, createuserid) values(:hid, %d, 10000, '岗位', '部门', %d, 1, '行', 0, 10000) returning id as bid \\gset"
             % ((i + 1) * 10, lp + i % 50))
    for f in files:
        s.append("insert into lpaissuedoc_file(billbid, billhid, fileid, createuserid) values(:bid, :hid, %d, 10000) "
                 "returning id;" % f)
s.append("commit;")
open(sql_out, "w").write("\n".join(s) + "\n")
PY
# wrk's Lua takes the body as a long bracket string (no escapes inside).
{ grep -v '^wrk.body' "$work/post.lua"; printf 'wrk.body = [==[%s]==]\n' "$(cat "$work/add.json")"; } >"$work/add.lua"
post ld/add "$(cat "$work/add.json")" | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print("  /ld/add: %s, %d rows x 3 files" % (r["data"]["billnumber"], len(r["data"]["body"])))'
read -r s_rps s_p99 s_non2xx _ < <(bench_wrk "$base/api/v1/ld/add" "$CLIENTS" "$CLIENTS" "$work/add.lua")
p_tps=$(bench_pgbench "$work/add.sql" "$CLIENTS" "$CLIENTS")
printf "%-34s %10s  %s\n" "/ld/add (100 x 3 files) per s" "$s_rps" "p99 ${s_p99}ms, non-2xx $s_non2xx"
printf "%-34s %10s\n" "pgbench of its inserts per s" "$p_tps"
printf "%-34s %10s\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
