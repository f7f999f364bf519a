#!/usr/bin/env bash
# The executive item list over 3,000 items and the template list over 500
# templates of 30 rows each, warm cache, beside pgbench running the lists'
# SQL with the same client count in the same run; then the edit of a 100-row
# template (one transaction). Prints the rates, their ratios (target: the
# warm list at least 0.5 of pgbench) and the edit's time. Asserts nothing.
#
#   bench/templates/run.sh
#   DURATION=5s CLIENTS=8 bench/templates/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
ITEMS=${ITEMS:-3000}
TEMPLATES=${TEMPLATES:-500}
ROWS=${ROWS:-30}

bench_need c++ openssl
bench_build -q qvserver
bench_init templates
bench_start_services
bench_start_service templates 'Bench#Templates1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# Items of every type over the preset class and risk levels; templates whose
# rows name the items in turn; one template of 100 rows for the edit.
psql_db -c "
insert into exectiveitem(itemcode, itemname, class_id, description, resulttypeid, defaultvalue, defaultvaluedisp,
                         ischeckerror, errorvalue, errorvaluedisp, risklevel_id, createuserid, modifyuserid)
  select 'i' || g, '项目' || g, 10000, '说明' || g, (array[301,302,306,307,401,404])[1 + g % 6], '0', '否', 1, '1', '是',
         1 + g % 5, 10000, 10000 from generate_series(1, $ITEMS) g;
insert into exectivetemplate_h(templatecode, templatename, description, allowaddrow, createuserid)
  select 't' || g, '模板' || g, '说明', 1, 10000 from generate_series(1, $TEMPLATES) g;
insert into exectivetemplate_b(hid, rownumber, eid_id, description, defaultvalue, defaultvaluedisp, ischeckerror,
                               errorvalue, errorvaluedisp, risklevel_id, createuserid)
  select h.id, r, (select min(id) from exectiveitem) + (h.id * $ROWS + r) % $ITEMS, '行' || r, '0', '否', 1, '1', '是',
         1 + r % 5, 10000
  from exectivetemplate_h h, generate_series(1, $ROWS) r;
analyze;"


pgbench_sql() {
  printf '%s;\n' "$@" >"$work/pgbench.sql"
  bench_pgbench "$work/pgbench.sql" "$CLIENTS" "$CLIENTS"
}

# The SQL the lists run: the items; the template headers, then every live
# row of the live headers.
EID_SQL="select id, itemcode, itemname, class_id, description, status, resulttypeid, udc_id, defaultvalue,
  defaultvaluedisp, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto, risklevel_id, create_time,
  createuserid, modifyuserid, modify_time, ts, dr from exectiveitem where dr=0 order by ts desc"
EIT_HEAD_SQL="select id, templatecode, templatename, description, status, allowaddrow, allowdelrow, create_time,
  createuserid, modifyuserid, modify_time, ts, dr from exectivetemplate_h where dr=0 order by ts desc"
EIT_BODY_SQL="select b.id, b.hid, b.rownumber, b.eid_id, b.allowdelrow, b.description, b.defaultvalue,
  b.defaultvaluedisp, b.ischeckerror, b.errorvalue, b.errorvaluedisp, b.isrequirefile, b.isonsitephoto,
  b.risklevel_id, b.create_time, b.createuserid, b.modifyuserid, b.modify_time, b.ts, b.dr
  from exectivetemplate_b b join exectivetemplate_h h on h.id = b.hid where h.dr=0 and b.dr=0 order by b.hid, b.rownumber"

echo "$(nproc) cores, $CLIENTS clients, bench/httpload -d$DURATION, $ITEMS items, $TEMPLATES templates x $ROWS rows"
for route in eid eit; do
  # The first call fills the record cache.
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" "$base/api/v1/$route/list" \
    >"$work/reply.json"
  python3 - "$work/reply.json" "$route" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
rows = sum(len(t.get("body") or []) for t in r["data"])
print("  /%s/list: %d records (%d rows), %d bytes" % (sys.argv[2], len(r["data"]), rows, os.path.getsize(sys.argv[1])))
PY
done

for route in eid eit; do
  read -r s_rps s_p99 _ < <(bench_load "$base/api/v1/$route/list" "$CLIENTS" '{}' "$token")
  if [ "$route" = eid ]; then p_tps=$(pgbench_sql "$EID_SQL"); else p_tps=$(pgbench_sql "$EIT_HEAD_SQL" "$EIT_BODY_SQL"); fi
  printf "%-34s %10s  %s\n" "/$route/list per s (warm)" "$s_rps" "p99 ${s_p99}ms"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done

# The edit of a 100-row template: every row updated, in one transaction.
hid=$(psql_db -c "insert into exectivetemplate_h(templatecode, templatename, createuserid)
  values('big', '大模板', 10000) returning id" | head -1)
psql_db -c "insert into exectivetemplate_b(hid, rownumber, eid_id, description, createuserid)
  select $hid, r, (select min(id) from exectiveitem) + r, '行' || r, 10000 from generate_series(1, 100) r"
psql_db -c "select json_build_object('id', h.id, 'code', 'big', 'name', '大模板', 'ts', to_json(h.ts),
  'body', (select json_agg(json_build_object('id', b.id, 'rownumber', b.rownumber, 'eid', json_build_object('id', b.eid_id),
           'description', b.description || ' edited', 'ts', to_json(b.ts)) order by b.rownumber)
           from exectivetemplate_b b where b.hid = h.id))
  from exectivetemplate_h h where h.id = $hid" >"$work/edit.json"
read -r code ms < <(curl -s -o "$work/edit.reply" -w '%{http_code} %{time_total}\n' -X POST \
  -H "Content-Type: application/json" -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
  --data-binary "@$work/edit.json" "$base/api/v1/eit/edit" | awk '{print $1, $2 * 1000}')
python3 - "$work/edit.reply" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
PY
stamps=$(psql_db -c "select count(distinct ts) from exectivetemplate_b where hid = $hid")
printf "%-34s %10s  (HTTP %s; rows share %s stamp)\n" "edit of a 100-row template, ms" "$ms" "$code" "$stamps"
