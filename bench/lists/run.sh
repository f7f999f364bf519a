#!/usr/bin/env bash
# The department and person lists with a warm cache over 2,000 departments
# and 5,000 users, beside pgbench running each list's SQL with the same client
# count in the same run. Prints the rates and their ratios (target: the warm
# list at least 0.5 of pgbench). Asserts nothing.
#
#   bench/lists/run.sh
#   DURATION=5s CLIENTS=8 bench/lists/run.sh
#   PROFILE=1 bench/lists/run.sh     # also where the service spends its time (perf)
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
DEPTS=${DEPTS:-2000}
USERS=${USERS:-5000}

bench_need wrk openssl
bench_build -q qvserver
bench_init lists
bench_start_services
bench_start_service lists 'Bench#Lists1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# Departments in a tree (each under the one at half its number), users spread
# over them, every department led by a user; creators and modifiers set.
psql_db -c "
insert into department(deptcode, deptname, fatherid, description, createuserid, modifyuserid)
  select 'd' || g, '部门' || g, 0, '部门说明' || g, 10000, 10000 from generate_series(1, $DEPTS) g;
update department d set fatherid = p.id
  from department p where d.deptcode ~ '^d[0-9]+$' and p.deptcode = 'd' || (substr(d.deptcode, 2)::int / 2);
insert into sysuser(usercode, username, password, mobile, email, dept_id, description, createuserid)
  select 'u' || g, '用户' || g, 'x', '1380000' || g, 'u' || g || '@example.com',
         (select min(id) from department where deptcode ~ '^d[0-9]+$') + g % $DEPTS, '说明', 10000
  from generate_series(1, $USERS) g;
update department set leader = (select min(id) from sysuser where usercode ~ '^u[0-9]+$') + id % $USERS
  where deptcode ~ '^d[0-9]+$';
analyze;"

bench_login
bench_post_lua "$work/list.lua" "$token"

# pgbench over the same statement, as "tps".
pgbench_sql() {
  printf '%s;\n' "$1" >"$work/pgbench.sql"
  bench_pgbench "$work/pgbench.sql" "$CLIENTS" "$CLIENTS"
}

# The SQL text of a list, as the service runs it.
DEPT_SQL=$(python3 - <<'PY'
import re
s = open("src/dao/pg/org/department.cpp").read()
m = re.search(r'kGetDepts\{"dept.list", R"SQL\((.*?)\)SQL"\}', s, re.S)
print(" ".join(m.group(1).split()))
PY
)
PERSON_SQL="select id from sysuser where dr=0 order by ts desc"

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $DEPTS departments, $USERS users"
for route in dept person; do
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" "$base/api/v1/$route/list" \
    >"$work/reply.json"
  python3 - "$work/reply.json" "$route" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
print("  /%s/list: %d records, %d bytes" % (sys.argv[2], len(r["data"]), os.path.getsize(sys.argv[1])))
PY
done

profile_on() {
  [ -n "${PROFILE:-}" ] || return 0
  perf record -F 499 -g -p "$svc_pid" -o "$work/perf.$1" -- sleep 4 >/dev/null 2>&1 &
  perf_pid=$!
}
profile_off() {
  [ -n "${PROFILE:-}" ] || return 0
  wait "$perf_pid" || true
  echo "  where /$1/list spends its time (self, top 15):"
  perf report -i "$work/perf.$1" --no-children --sort symbol --stdio 2>/dev/null |
    grep -E '^ +[0-9.]+%' | head -15 | sed -e 's/^/    /' -e 's/[ -]*$//' || true
}

for route in dept person; do
  sql=$DEPT_SQL; [ "$route" = person ] && sql=$PERSON_SQL
  profile_on "$route"
  read -r s_rps s_p99 _ < <(bench_wrk "$base/api/v1/$route/list" "$CLIENTS" "$CLIENTS" "$work/list.lua")
  profile_off "$route"
  p_tps=$(pgbench_sql "$sql")
  printf "%-34s %10s  %s\n" "/$route/list per s (warm)" "$s_rps" "p99 ${s_p99}ms"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done
