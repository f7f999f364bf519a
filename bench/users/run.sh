#!/usr/bin/env bash
# POST /api/v1/user/list over 1,000 users and POST /api/v1/user/userInfo,
# warm (record cache filled by a first pass), beside pgbench running the same
# SQL the two routes run against the database, with the same client count, in
# one run. Prints requests per second, the ratios and p99 latencies. Asserts
# nothing.
#
#   bench/users/run.sh                  # Release build, 8 connections, 10 s each
#   DURATION=5s THREADS=2 CONNS="8 32" bench/users/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-"8"}
USERS=${USERS:-1000}

bench_need wrk pgbench
bench_build -q qvserver
bench_init users
bench_start_services
bench_start_service users 'Bench#12345'
api="$base/api/v1"

# 1,000 users, each in the public role and half of them in a second role,
# created and modified by the administrator.
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -q >/dev/null <<SQL
insert into sysrole(rolename, description) values ('bench', 'bench role');
insert into sysuser(usercode, username, password, mobile, email, isoperator, createuserid, modifyuserid)
select 'bench' || g, 'Bench user ' || g, 'x', '1380000' || g, 'u' || g || '@example.org', 1, 10000, 10000
from generate_series(1, $((USERS - 1))) g;
insert into sysuserrole(user_id, role_id) select id, 10001 from sysuser where usercode like 'bench%';
insert into sysuserrole(user_id, role_id)
select id, (select id from sysrole where rolename = 'bench') from sysuser where usercode like 'bench%' and id % 2 = 0;
SQL

bench_login
bench_post_lua "$work/post.lua" "$token"

check() {
  local n
  n=$(curl -s -X POST "$api/$1" -H 'Content-Type: application/json' -H 'XClientType: tavrelweb' \
    -H "Authorization: Bearer $token" -d '{}' |
    python3 -c 'import json,sys; r=json.load(sys.stdin); d=r["data"]; print(r["status"], len(d) if isinstance(d, list) else 1)')
  echo "$1: status and items $n"
}
# The first pass fills the record cache.
check user/list
check user/userInfo

# The SQL each route runs, with the same parameters, for pgbench.
cat >"$work/list.sql" <<'SQL'
select u.id, u.usercode as code, u.username as name, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email, coalesce(u.file_id, 0) as "avatar.fileid", u.isoperator, coalesce(u.op_id, 0) as "operatingpost.id", coalesce(u.dept_id, 0) as "department.id", coalesce(u.description, '') as description, coalesce(u.gender, 0) as gender, u.locked, u.systemflag, u.create_time as createdate, u.createuserid as "createuser.id", u.modify_time as modifydate, u.modifyuserid as "modifyuser.id", u.dr, u.ts, u.status from sysuser u where u.dr = 0;
select distinct ur.user_id as userid, r.id, r.rolename as name, coalesce(r.description, '') as description, r.systemflag, r.alluserflag from sysuserrole ur join sysrole r on r.id = ur.role_id where ur.user_id in (select id from sysuser where dr = 0);
SQL
cat >"$work/info.sql" <<'SQL'
select u.id, u.usercode as code, u.username as name, coalesce(u.mobile, '') as mobile, coalesce(u.email, '') as email, coalesce(u.file_id, 0) as "avatar.fileid", u.isoperator, coalesce(u.op_id, 0) as "operatingpost.id", coalesce(u.dept_id, 0) as "department.id", coalesce(u.description, '') as description, coalesce(u.gender, 0) as gender, u.locked, u.systemflag, u.create_time as createdate, u.createuserid as "createuser.id", u.modify_time as modifydate, u.modifyuserid as "modifyuser.id", u.dr, u.ts from sysuser u where u.id = 10000;
select m.id, coalesce(m.fatherid, 0) as fatherid, coalesce(m.title, '') as title, coalesce(m.path, '') as path, coalesce(m.icon, '') as icon, coalesce(m.component, '') as component from sysmenu m where m.id in (select rm.menu_id from sysrolemenu rm join sysuserrole ur on ur.role_id = rm.role_id where ur.user_id = 10000) order by m.id asc;
select r.id, r.rolename as name, coalesce(r.description, '') as description, r.systemflag, r.alluserflag from sysrole r where r.id in (select role_id from sysuserrole where user_id = 10000);
SQL

echo "users: $USERS live, wrk -t$THREADS -d$DURATION, $(nproc) cores"
printf "%-16s %6s %12s %12s %7s %12s\n" route conns "service rps" "pgbench tps" ratio "service p99"
for c in $CONNS; do
  for route in list userInfo; do
    script="$work/list.sql"; [ "$route" = userInfo ] && script="$work/info.sql"
    read -r s_rps s_p99 s_err _ < <(bench_wrk "$api/user/$route" "$THREADS" "$c" "$work/post.lua" --timeout 30s)
    p_tps=$(bench_pgbench "$script" "$c" "$THREADS")
    ratio=$(bench_ratio "$s_rps" "$p_tps")
    printf "%-16s %6s %12s %12s %7s %10sms" "/user/$route" "$c" "$s_rps" "$p_tps" "$ratio" "$s_p99"
    [ "$s_err" != 0 ] && printf "  (non-2xx: %s)" "$s_err"
    echo
  done
done
echo "service peak RSS: $(bench_peak_rss)"
