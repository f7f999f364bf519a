#!/usr/bin/env bash
# The article list over 2,000 articles and the detail of a quota of 100 rows,
# both with a warm cache, beside pgbench running the SQL each one runs, with
# the same client count in the same run. Prints the rates and their ratios
# (target: at least 0.5 of pgbench), and how many statements an article sync
# with nothing changed runs (target: one). Asserts nothing.
#
#   bench/supplies/run.sh
#   DURATION=5s CLIENTS=8 bench/supplies/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
ARTICLES=${ARTICLES:-2000}
ROWS=${ROWS:-100}

bench_need c++ openssl pgbench
bench_build -q qvserver
bench_init supplies
bench_start_services
bench_start_service supplies 'Bench#Supplies1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# Articles with creators and modifiers; one post; one quota whose rows each
# name another article.
quota=$(psql_db -c "
insert into laborprotection(code, name, model, unit, description, createuserid, modifyuserid)
  select 'lp' || g, '劳保用品' || g, 'M' || g, '副', '说明' || g, 10000, 10000 from generate_series(1, $ARTICLES) g;
insert into lpaquota_h(billdate, op_id, period, description, createuserid, modifyuserid)
  values('20260101', 10000, 'month', 'bench', 10000, 10000) returning id;" | tail -1)
psql_db -c "
insert into lpaquota_b(hid, rownumber, lp_id, quantity, description, createuserid, modifyuserid)
  select $quota, g * 10, (select min(id) from laborprotection) + g - 1, 2, '行' || g, 10000, 10000
  from generate_series(1, $ROWS) g;
analyze;"
quota_ts=$(psql_db -c "select to_json(ts)#>>'{}' from lpaquota_h where id=$quota")

post() { curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
           -H "Content-Type: application/json" -d "${2:-{\}}" "$base/api/v1/$1"; }

detail_body="{\"id\":$quota,\"op\":{\"id\":10000},\"createuser\":{\"id\":10000},\"ts\":\"$quota_ts\"}"

echo "$(nproc) cores, $CLIENTS clients, bench/httpload -d$DURATION, $ARTICLES articles, a quota of $ROWS rows"
# Warm the caches and show what is served.
post lp/list >"$work/list.json"
post lq/detail "$detail_body" >"$work/detail.json"
python3 - "$work/list.json" "$work/detail.json" <<'PY'
import json, os, sys
l, d = (json.load(open(p)) for p in sys.argv[1:])
assert l["status"] == 0 and d["status"] == 0, (l["status"], d["status"])
print("  /lp/list: %d articles, %d bytes" % (len(l["data"]), os.path.getsize(sys.argv[1])))
print("  /lq/detail: %d rows, %d bytes" % (len(d["data"]["body"]), os.path.getsize(sys.argv[2])))
PY

# The SQL each route runs on a warm cache, as pgbench scripts.
LIST_SQL='select id, code, name, model, unit, description, create_time as createdate, createuserid as "createuser.id", modifyuserid as "modifyuser.id", modify_time as modifydate, ts, dr from laborprotection where dr=0 order by ts desc;'
DETAIL_SQL="select count(id) from lpaquota_h where id=$quota and dr=0;
select id, hid, rownumber, lp_id as \"lp.id\", quantity, description, status, create_time as createdate, createuserid as \"createuser.id\", confirm_time as confirmdate, confirmuserid as \"confirmuser.id\", modify_time as modifydate, modifyuserid as \"modifyuser.id\", ts, dr from lpaquota_b where hid=$quota and dr=0 order by rownumber;"
printf '%s\n' "$LIST_SQL" >"$work/list.sql"
printf '%s\n' "$DETAIL_SQL" >"$work/detail.sql"

for what in list detail; do
  route=lp/list; [ "$what" = detail ] && route=lq/detail
  body='{}'; [ "$what" = detail ] && body=$detail_body
  read -r s_rps s_p99 s_non2xx _ < <(bench_load "$base/api/v1/$route" "$CLIENTS" "$body" "$token")
  p_tps=$(bench_pgbench "$work/$what.sql" "$CLIENTS" "$CLIENTS")
  printf "%-34s %10s  %s\n" "/$route per s (warm)" "$s_rps" "p99 ${s_p99}ms, non-2xx $s_non2xx"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done

# A sync with nothing changed since queryts: count the statements it runs
# with every statement logged (this private cluster only).
pg_log="$work/svc/pg.log"
latest=$(psql_db -c "select to_json(max(ts))#>>'{}' from laborprotection")
psql_db -c "alter system set log_statement = 'all'" -c "select pg_reload_conf()" >/dev/null
sleep 1
mark=$(wc -l <"$pg_log")
post lp/cache "{\"queryts\":\"$latest\"}" >"$work/sync.json"
sleep 1
statements=$(tail -n +"$((mark + 1))" "$pg_log" | grep -cE 'LOG: +(statement|execute)' || true)
sync_statements=$(tail -n +"$((mark + 1))" "$pg_log" | grep -E 'LOG: +(statement|execute)' |
                  grep -c 'laborprotection' || true)
psql_db -c "alter system reset log_statement" -c "select pg_reload_conf()" >/dev/null
python3 - "$work/sync.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0 and r["data"]["resultnum"] == 0, r
PY
printf "%-34s %10s  (target 1; %s statements logged in all)\n" \
  "sync without changes: statements" "$sync_statements" "$statements"
