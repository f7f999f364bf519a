#!/usr/bin/env bash
# The dashboard (/da/data) of one user for a one-month window over 1,000,000
# execute-doc rows (and 200,000 work-order rows, 100,000 reviews), each
# site report (/rep/wor, /rep/edr, /rep/ddr) at 5,000 lines, and the user's
# unread messages (/msg/unread) at 2,000 among 200,000 comments, each beside
# pgbench running the statements the route sends, with the same client count
# in the same run. The statements are taken from the database server's own
# log of one call (after a warm-up call, so that the record cache is as warm
# as under load), their bound values written in. Prints the rates and their
# ratios (target: at least 0.5 of pgbench); then the time of one call of each
# filtered route under the largest condition it accepts. Asserts nothing.
#
#   bench/siteviews/run.sh
#   DURATION=5s CLIENTS=8 bench/siteviews/run.sh
#   ROUTES="msg/unread" bench/siteviews/run.sh   (only these routes)
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
EDROWS=${EDROWS:-1000000}  # execute-doc rows, ten per doc, over the days of 2024
WOROWS=${WOROWS:-200000}
LINES=${LINES:-5000}       # report lines
MSGS=${MSGS:-2000}         # unread messages of the signed-in user (at most LINES)
ROUTES=${ROUTES:-da/data rep/wor rep/edr rep/ddr msg/unread}

bench_need wrk openssl
bench_build -q qvserver
bench_init siteviews
bench_start_services
bench_start_service siteviews 'Bench#Site1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# 50 users (the admin 10000 among them), scene items, items, templates; docs
# spread over the days of 2024, 2% of the rows abnormal, half of those to be
# followed up. The report set: 500 work orders and 500 execute docs of ten
# rows each on 20251231, every execute-doc row abnormal with a file, every
# other one with a disposal doc that has a file.
psql_db -c "
insert into sysuser(usercode, username, password, dept_id) select 'bu' || g, '用户' || g, '', 1 from generate_series(1, 49) g;
insert into department(deptcode, deptname) select 'bd' || g, '部门' || g from generate_series(1, 20) g;
insert into userdefinedoc(class_id, doccode, docname) select 1, 'ud' || g, '档案' || g from generate_series(1, 20) g;
insert into sceneitem(code, name, class_id, respdept_id, respperson_id, udf1, udf3)
  select 'si' || g, '现场' || g, 10000, 1 + g % 20, 10000 + g % 50, 1 + g % 20, 1 + g % 7 from generate_series(1, 1000) g;
insert into exectiveitem(itemcode, itemname, class_id, risklevel_id)
  select 'ei' || g, '项目' || g, 10000, 1 + g % 5 from generate_series(1, 200) g;
insert into exectivetemplate_h(templatecode, templatename) select 'et' || g, '模板' || g from generate_series(1, 50) g;
create temp table u as select row_number() over (order by id) - 1 as n, id from sysuser;
insert into executedoc_h(billnumber, billdate, dept_id, status, starttime, endtime, si_id, ep_id, eit_id, createuserid)
  select 'ED' || g, to_char(d, 'YYYYMMDD'), 1 + g % 20, g % 2, to_char(d, 'YYYYMMDD') || '0800',
         to_char(d, 'YYYYMMDD') || '0900', 1 + g % 1000, (select id from u where n = g % 50), 1 + g % 50,
         (select id from u where n = (g * 7) % 50)
  from generate_series(1, $EDROWS / 10) g, lateral (select date '2024-01-01' + (g % 366) as d) x;
insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, exectivevaluedisp, iserr, isrectify, ishandle, hp_id,
                         handlestarttime, handleendtime, isfinish, risklevel_id, createuserid, status)
  select h.id, r, 1 + (h.id + r) % 200, '1', '1', e, e * (r % 2), e * ((r + 1) % 2), h.ep_id,
         h.starttime, h.endtime, e * (h.id % 2), case when e = 1 then 1 + h.id % 5 else 0 end, h.createuserid,
         h.status
  from executedoc_h h cross join generate_series(1, 10) r,
       lateral (select case when (h.id * 10 + r) % 50 = 0 then 1 else 0 end as e) x;
insert into executedoc_review(hid, billnumber, starttime, endtime, consumeseconds, createuserid)
  select e.id, e.billnumber, e.billdate || '100000', e.billdate || '100500', 300,
         (select u.id from u where u.n = (e.id * 3) % 50)
  from executedoc_h e;
insert into workorder_h(billnumber, billdate, dept_id, status, workdate, createuserid)
  select 'WO' || g, to_char(d, 'YYYYMMDD'), 1 + g % 20, 1, to_char(d, 'YYYYMMDD'),
         (select id from u where n = (g * 7) % 50)
  from generate_series(1, $WOROWS / 10) g, lateral (select date '2024-01-01' + (g % 366) as d) x;
insert into workorder_b(hid, rownumber, si_id, ep_id, eit_id, starttime, endtime, status, createuserid, confirmuserid)
  select h.id, r, 1 + (h.id + r) % 1000, (select id from u where n = (h.id + r) % 50), 1 + r,
         h.billdate || '0800', h.billdate || '1700', (h.id + r) % 4, h.createuserid, h.createuserid
  from workorder_h h cross join generate_series(1, 10) r;

insert into workorder_h(billnumber, billdate, dept_id, status, workdate, createuserid)
  select 'WOREP' || g, '20251231', 1 + g % 20, 1, '20251231', 10000 from generate_series(1, $LINES / 10) g;
insert into workorder_b(hid, rownumber, si_id, ep_id, eit_id, starttime, endtime, status, createuserid, confirmuserid)
  select h.id, r, 1 + (h.id + r) % 1000, 10000, 1 + r, '202512310800', '202512311700', 1, 10000, 10000
  from workorder_h h cross join generate_series(1, 10) r where h.billnumber like 'WOREP%';
insert into executedoc_h(billnumber, billdate, dept_id, status, starttime, endtime, si_id, ep_id, eit_id, createuserid)
  select 'EDREP' || g, '20251231', 1 + g % 20, 1, '202512310800', '202512310900', 1 + g % 1000, 10000, 1 + g % 50,
         10000 from generate_series(1, $LINES / 10) g;
insert into disposedoc(billnumber, billdate, dp_id, starttime, endtime, description, status, createuserid)
  select 'DDREP' || g, '20251231', 10000, '202512311000', '202512311100', '处理' || g, 1, 10000
  from generate_series(1, $LINES / 2) g;
insert into executedoc_b(hid, rownumber, eid_id, exectivevalue, exectivevaluedisp, iserr, ishandle, hp_id,
                         handlestarttime, handleendtime, risklevel_id, dd_id, ddnumber, createuserid, status)
  select h.id, r, 1 + r, '1', '1', 1, 1, 10000, '202512311000', '202512311100', 1 + r % 5,
         case when r % 2 = 0 then d.id else 0 end, coalesce(d.billnumber, ''), 10000, 1
  from executedoc_h h cross join generate_series(1, 10) r
  left join disposedoc d on r % 2 = 0 and d.billnumber = 'DDREP' || ((substr(h.billnumber, 6)::int - 1) * 5 + r / 2)
  where h.billnumber like 'EDREP%';
insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate, createuserid)
  select md5(g::text) || md5(g::text), 'f' || g || '.jpg', 'f' || g || '.jpg', '.jpg', now(), 10000
  from generate_series(1, $LINES * 3 / 2) g;
analyze;" >/dev/null
# One file per report row and one per disposal doc (numbered apart).
psql_db -c "
with rows as (select b.id, b.hid, row_number() over (order by b.id) as n from executedoc_b b
              join executedoc_h h on h.id = b.hid where h.billnumber like 'EDREP%')
insert into executedoc_file(billhid, billbid, fileid, createuserid)
  select rows.hid, rows.id, f.id, 10000 from rows join filelist f on f.miniofilename = 'f' || rows.n || '.jpg';
with dd as (select id, row_number() over (order by id) as n from disposedoc)
insert into disposedoc_file(billhid, billbid, fileid, createuserid)
  select dd.id, dd.id, f.id, 10000 from dd join filelist f on f.miniofilename = 'f' || ($LINES + dd.n) || '.jpg';
analyze;" >/dev/null

# Messages: MSGS unread ones to the admin on the report rows (each row with
# its file), as many read ones, and 200,000 to the other users, half read.
psql_db -c "
with us as (select id, row_number() over (order by id) - 1 as k from sysuser where id <> 10000),
     r as (select b.id, b.hid, b.rownumber, h.billnumber, row_number() over (order by b.id) as n
           from executedoc_b b join executedoc_h h on h.id = b.hid where h.billnumber like 'EDREP%')
insert into executedoc_comment(bid, hid, billnumber, rownumber, sendto_id, content, sendtime, createuserid)
  select r.id, r.hid, r.billnumber, r.rownumber, 10000, '请复核第' || r.rownumber || '行', '202512311200', us.id
  from r join us on us.k = r.n % 49 where r.n <= $MSGS;
with us as (select id, row_number() over (order by id) - 1 as k from sysuser where id <> 10000),
     r as (select b.id, b.hid, b.rownumber, h.billnumber, row_number() over (order by b.id) as n
           from executedoc_b b join executedoc_h h on h.id = b.hid
           where b.id % 5 = 0 and h.billnumber not like 'EDREP%')
insert into executedoc_comment(bid, hid, billnumber, rownumber, sendto_id, content, isread, readtime, sendtime,
                               createuserid)
  select r.id, r.hid, r.billnumber, r.rownumber, case when r.n <= $MSGS then 10000 else us.id end,
         '请复核第' || r.rownumber || '行', x.isread, case when x.isread = 1 then h.billdate || '1300' else '' end,
         h.billdate || '1200', case when r.n <= $MSGS then us.id else 10000 end
  from r join us on us.k = r.n % 49 join executedoc_h h on h.id = r.hid,
       lateral (select case when r.n <= $MSGS or r.n % 2 = 0 then 1 else 0 end as isread) x
  where r.n <= 200000;
analyze;" >/dev/null

if [ -n "${HOLD:-}" ]; then  # keeps the data for a look of one's own
  echo "psql -h $PG_HOST -p $PG_PORT -U $PG_USER -d $db   (held for $HOLD s)"
  sleep "$HOLD"
fi

DASH_BODY='{"startdate":"20240601","enddate":"20240630"}'
REP_BODY='{"querystring":"h.billdate = '"'"'20251231'"'"' "}'

post_body_lua() {  # FILE BODY
  bench_post_lua "$1" "$token" "$2"
}

call() {  # ROUTE BODY -> reply file
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    -d "$2" "$base/api/v1/$1" >"$work/reply.json"
}

# The statements of one call as the server logged them, bound values written
# in: a pgbench script.
capture() {  # ROUTE BODY OUT
  local log=$work/svc/pg.log offset
  call "$1" "$2"  # warm-up
  psql_db -c "alter system set log_statement = 'all'" -c "select pg_reload_conf()" >/dev/null
  sleep 0.5
  offset=$(stat -c %s "$log")
  call "$1" "$2"
  sleep 0.5
  psql_db -c "alter system reset log_statement" -c "select pg_reload_conf()" >/dev/null
  python3 - "$log" "$offset" "$3" <<'PY'
import re, sys
path, offset, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, "rb") as f:
    f.seek(offset)
    text = f.read().decode("utf-8", "replace")
entries, cur = [], None
for line in text.split("\n"):
    m = re.match(r"^\d{4}-\d\d-\d\d [\d:.]+ \w+ \[\d+\] (\w+):\s+(.*)$", line)
    if m:
        cur = [m.group(1), m.group(2)]
        entries.append(cur)
    elif cur is not None:
        cur[1] += "\n" + line
stmts = []
for kind, msg in entries:
    if kind == "LOG":
        m = re.match(r"(?s)(?:statement|execute [^:]+): (.*)", msg)
        if m and "pg_reload_conf" not in m.group(1) and "log_statement" not in m.group(1):
            stmts.append([m.group(1).strip(), {}])
    elif kind == "DETAIL" and stmts and msg.startswith("parameters:"):
        for k, v in re.findall(r"\$(\d+) = ('(?:[^']|'')*'|NULL)", msg):
            stmts[-1][1][int(k)] = v
with open(out, "w") as f:
    for sql, params in stmts:
        for k in sorted(params, reverse=True):
            sql = re.sub(r"\$%d(?!\d)" % k, lambda _: params[k], sql)
        # pgbench reads ":name" as its own variable: a colon inside a
        # literal (time formats) is spelled with chr(58).
        sql = re.sub(r"(?<!:):(?![:=])(?=\w)", "' || chr(58) || '", sql)
        f.write(" ".join(sql.split()) + ";\n")
print(len(stmts))
PY
}

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $EDROWS execute-doc rows, $WOROWS work-order rows"
for entry in "da/data|$DASH_BODY" "rep/wor|$REP_BODY" "rep/edr|$REP_BODY" "rep/ddr|$REP_BODY" "msg/unread|{}"; do
  route=${entry%%|*}
  body=${entry#*|}
  case " $ROUTES " in *" $route "*) ;; *) continue ;; esac
  name=${route//\//_}
  call "$route" "$body"
  python3 - "$work/reply.json" "$route" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
d = r["data"]
if isinstance(d, list):
    print("  /%s: %d lines, %d bytes" % (sys.argv[2], len(d), os.path.getsize(sys.argv[1])))
else:
    print("  /%s: %d problem items, %d + %d reviews, %d bytes" % (sys.argv[2], len(d["problemitems"]),
          len(d["revieweditems"]), len(d["berevieweditems"]), os.path.getsize(sys.argv[1])))
PY
  n=$(capture "$route" "$body" "$work/$name.sql")
  if [ -n "${EXPLAIN:-}" ]; then  # the plan time of each statement
    grep -viE '^(begin|commit|rollback)' "$work/$name.sql" | sort | uniq -c | sort -rn | head -20 |
      while read -r times stmt; do
        ms=$(psql_db -c "explain (analyze, format json) $stmt" |
               python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["Execution Time"])')
        printf '    %8.2f ms x%-5s %s\n' "$ms" "$times" "${stmt:0:150}"
      done
  fi
  post_body_lua "$work/$name.lua" "$body"
  read -r s_rps s_p99 _ < <(BENCH_RPS_DECIMALS=2 bench_wrk "$base/api/v1/$route" "$CLIENTS" "$CLIENTS" "$work/$name.lua" --timeout 60s)
  p_tps=$(bench_pgbench "$work/$name.sql" "$CLIENTS" "$CLIENTS")
  printf "%-34s %10s  %s\n" "/$route per s" "$s_rps" "p99 ${s_p99}ms"
  printf "%-34s %10s  (%s statements)\n" "pgbench of its SQL per s" "$p_tps" "$n"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done

# The largest condition a filtered route accepts (the bounds of
# src/dao/pg/core/filter.h), on the filtered routes over all the rows of this
# data: one call each, its time and status. Two shapes, "or"-ed so that every
# term is tried on every row: all the terms equality tests on an id; and the
# most contain tests at their longest, the other terms equality tests.
# LARGEST=0 skips them.
if [ "${LARGEST:-1}" != 0 ]; then
  echo "largest accepted condition, one call each:"
  for shape in eq contain; do
    for entry in "rep/wor|h.dept_id|h.billnumber" "rep/edr|h.dept_id|h.billnumber" "rep/ddr|h.dept_id|h.billnumber" \
                 "msg/read|h.si_id|c.billnumber" "ed/list|h.dept_id|h.billnumber" \
                 "ed/reviewlistpage|h.dept_id|h.billnumber" "wo/list|workorder_h.dept_id|workorder_h.billnumber"; do
      IFS='|' read -r route idfield textfield <<<"$entry"
      body=$(python3 - "$shape" "$idfield" "$textfield" <<'PY'
import json, re, sys
shape, idfield, textfield = sys.argv[1:4]
src = open("src/dao/pg/core/filter.h").read()
bound = lambda name: eval(re.search(r"%s = ([^;]+);" % name, src).group(1))
terms, size = bound("kMaxConditionTerms"), bound("kMaxConditionBytes")
contains, chars = bound("kMaxContainTests"), bound("kMaxContainChars")
text = []
if shape == "contain":
    text += ["%s ilike '%%%s%%'" % (textfield, ("%02d" % i) + "x" * (chars - 4)) for i in range(contains)]
text += ["%s = %d" % (idfield, 1 + i % 20) for i in range(terms - len(text))]
text = " or ".join(text) + " "
assert len(text.encode()) <= size, len(text)
print(json.dumps({"querystring": text, "page": 0, "perpage": 10}))
PY
)
      curl -s -o "$work/largest.json" -w '%{time_total}\n' -X POST \
        -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
        --data-binary "$body" "$base/api/v1/$route" >"$work/largest.time"
      status=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["status"])' "$work/largest.json")
      printf "  %-8s %-20s %8s s  status %s\n" "$shape" "/$route" "$(cat "$work/largest.time")" "$status"
    done
  done
fi
