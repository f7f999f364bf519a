#!/usr/bin/env bash
# Scene items: /si/list over 5,000 items whose sixteen links (class, two
# departments, responsible person, ten custom fields, creator, modifier) are
# all set, with a warm cache, beside pgbench running the list's SQL with the
# same client count in the same run (target: the list at least 0.5 of
# pgbench). Then /si/options once 100,000 items are stored. Asserts nothing.
#
#   bench/sceneitems/run.sh
#   DURATION=5s CLIENTS=8 bench/sceneitems/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
ITEMS=${ITEMS:-5000}
MANY=${MANY:-100000}

bench_need wrk c++ openssl
bench_build -q qvserver
bench_init sceneitems
bench_start_services
bench_start_service sceneitems 'Bench#Scene1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# 50 classes, 100 departments, 200 users, 10 user-defined classes of 50
# archives each; every item names a class, two departments, a person and one
# archive of each user-defined class, and has a creator and a modifier.
psql_db -c "
insert into sceneitemclass(classname, createuserid, modifyuserid)
  select 'c' || g, 10000, 10000 from generate_series(1, 50) g;
insert into department(deptcode, deptname, createuserid, modifyuserid)
  select 'sd' || g, '部门' || g, 10000, 10000 from generate_series(1, 100) g;
insert into sysuser(usercode, username, password, dept_id, createuserid)
  select 'su' || g, '用户' || g, 'x', (select min(id) from department where deptcode like 'sd%') + g % 100, 10000
  from generate_series(1, 200) g;
insert into userdefineclass(classname, createuserid, modifyuserid)
  select 'udc' || g, 10000, 10000 from generate_series(1, 10) g;
insert into userdefinedoc(class_id, doccode, docname, createuserid, modifyuserid)
  select c.id, 'd' || g, '档案' || g, 10000, 10000 from userdefineclass c, generate_series(1, 50) g;
create temp table ids as select
  (select min(id) from sceneitemclass where classname like 'c%') as cls,
  (select min(id) from department where deptcode like 'sd%') as dept,
  (select min(id) from sysuser where usercode like 'su%') as usr,
  (select min(id) from userdefinedoc) as doc;
insert into sceneitem(code, name, description, class_id, subdept_id, respdept_id, respperson_id, finishdate,
                      longitude, latitude, udf1, udf2, udf3, udf4, udf5, udf6, udf7, udf8, udf9, udf10,
                      createuserid, modifyuserid)
  select 'si' || g, '现场档案' || g, '说明' || g, cls + g % 50, dept + g % 100, dept + (g + 1) % 100,
         usr + g % 200, '20240101', 116.3 + g / 100000.0, 39.9 - g / 100000.0,
         doc + g % 50, doc + 50 + g % 50, doc + 100 + g % 50, doc + 150 + g % 50, doc + 200 + g % 50,
         doc + 250 + g % 50, doc + 300 + g % 50, doc + 350 + g % 50, doc + 400 + g % 50, doc + 450 + g % 50,
         usr + (g + 7) % 200, usr + (g + 11) % 200
  from ids, generate_series(1, $ITEMS) g;
analyze;"

bench_post_lua "$work/post.lua" "$token"

# The list's statement as the service runs it.
LIST_SQL='select id, code, name, description, class_id as "itemclass.id", subdept_id as "subdept.id",
 respdept_id as "respdept.id", respperson_id as "respperson.id", status, finishflag, finishdate, longitude, latitude,
 udf1 as "udf1.id", udf2 as "udf2.id", udf3 as "udf3.id", udf4 as "udf4.id", udf5 as "udf5.id", udf6 as "udf6.id",
 udf7 as "udf7.id", udf8 as "udf8.id", udf9 as "udf9.id", udf10 as "udf10.id", create_time as createdate,
 createuserid as "createuser.id", modifyuserid as "modifyuser.id", modify_time as modifydate, ts, dr
 from sceneitem where dr=0 order by ts desc'
printf '%s;\n' "$(echo "$LIST_SQL" | tr '\n' ' ')" >"$work/list.sql"

check() {
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" "$base/api/v1/si/$1" \
    >"$work/reply.json"
  python3 - "$work/reply.json" "$1" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
print("  /si/%s: %d records, %d bytes" % (sys.argv[2], len(r["data"]), os.path.getsize(sys.argv[1])))
PY
}

echo "$(nproc) cores, $CLIENTS clients, -d$DURATION (the list through bench/httpload, options through wrk), $ITEMS items"
check list  # warms the cache
read -r s_rps s_p99 _ < <(BENCH_RPS_DECIMALS=2 bench_load "$base/api/v1/si/list" "$CLIENTS" '{}' "$token")
p_tps=$(bench_pgbench "$work/list.sql" "$CLIENTS" "$CLIENTS")
printf "%-34s %10s  %s\n" "/si/list per s (warm)" "$s_rps" "p99 ${s_p99}ms"
printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
echo "  peak memory $(bench_peak_rss)"

# Up to $MANY items; the extra ones hold values in udf1..udf5 only, so half
# of the options are in use and half are not.
psql_db -c "
insert into sceneitem(code, name, class_id, udf1, udf2, udf3, udf4, udf5, createuserid)
  select 'many' || g, 'many' || g, (select min(id) from sceneitemclass where classname like 'c%'),
         d, d, d, d, d, 10000
  from generate_series(1, $MANY - $ITEMS) g, (select min(id) as d from userdefinedoc) x;
update sceneitem set udf6=0, udf7=0, udf8=0, udf9=0, udf10=0;
analyze;"
echo "$MANY items"
check options
read -r o_rps o_p99 _ < <(bench_wrk "$base/api/v1/si/options" "$CLIENTS" "$CLIENTS" "$work/post.lua")
printf "%-34s %10s  %s\n" "/si/options per s" "$o_rps" "p99 ${o_p99}ms"
