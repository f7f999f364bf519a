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
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-"8"}
USERS=${USERS:-1000}

command -v wrk >/dev/null && command -v pgbench >/dev/null || scripts/setup
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target qvserver >/dev/null
bin="$root/build-release/qvserver"

work=$(mktemp -d /tmp/qvbench-users.XXXXXX)
chmod 755 "$work"
svc_pid=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  scripts/services stop "$work/svc" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

scripts/services start "$work/svc" >/dev/null
# shellcheck disable=SC1091
. "$work/svc/services.env"
export PGPASSWORD="$PG_PASSWORD"
db=qvbench_users
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "create database $db" >/dev/null
svc_port=$(free_port)
admin_password='Bench#12345'
mkdir -p "$work/run"
python3 - "$work/run/config.yaml" "$svc_port" "$PG_PORT" "$S3_ENDPOINT" "$db" "$admin_password" <<'PY'
import re, sys
out, port, pg_port, s3, db, pw = sys.argv[1:]
text = open("config.example.yaml").read()
def top(key, value):
    global text
    text = re.sub(r"(?m)^%s:.*$" % key, "%s: %s" % (key, value), text)
def section(name, key, value):
    global text
    m = re.search(r"(?ms)^%s:\n(.*?)(?=^\S|\Z)" % name, text)
    body = re.sub(r"(?m)^(\s+%s:).*$" % key, r"\g<1> " + value, m.group(1))
    text = text[:m.start(1)] + body + text[m.end(1):]
top("mode", '"release"'); top("port", port)
top("token_secret", '"bench-users-secret"'); top("admin_password", '"%s"' % pw)
section("postgresql", "port", pg_port); section("postgresql", "dbname", '"%s"' % db)
section("minio", "endpoint", '"%s"' % s3); section("minio", "defaultbucket", '"qvbench-users"')
open(out, "w").write(text)
PY
(cd "$work/run" && exec "$bin" >"$work/run/stdout.txt" 2>&1) &
svc_pid=$!
wait_port "$svc_port" || { echo "the service did not start:"; tail -20 "$work/run/stdout.txt"; exit 1; }
api="http://127.0.0.1:$svc_port/api/v1"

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

# Log in as a client does: the password encrypted under the server's key.
curl -s -X POST "$api/auth/publickey" -H 'Content-Type: application/json' -d '{}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"], end="")' >"$work/pub.pem"
enc=$(printf '%s' "$admin_password" | openssl pkeyutl -encrypt -pubin -inkey "$work/pub.pem" -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0)
token=$(curl -s -X POST "$api/auth/login" -H 'Content-Type: application/json' -H 'XClientType: tavrelweb' \
  -d "{\"usercode\":\"admin\",\"password\":\"$enc\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"])')
[ -n "$token" ] || { echo "login failed"; exit 1; }

cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["XClientType"] = "tavrelweb"
wrk.headers["Authorization"] = "Bearer $token"
LUA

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

# wrk's summary as "rps p99_ms non2xx".
measure() {
  wrk -t"$THREADS" -c"$2" -d"$DURATION" --latency -s "$work/post.lua" "$1" >"$work/wrk.txt" 2>&1
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errs = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
print(f"{rps:.1f} {p99:.2f} {errs.group(1) if errs else 0}")
PY
}
# pgbench's transactions per second for one script.
pgb() {
  pgbench -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -n -M prepared -c "$2" -j "$THREADS" -T "${DURATION%s}" \
    -f "$1" "$db" 2>/dev/null | awk '/^tps/ {printf "%.1f", $3; exit}'
}

echo "users: $USERS live, wrk -t$THREADS -d$DURATION, $(nproc) cores"
printf "%-16s %6s %12s %12s %7s %12s\n" route conns "service rps" "pgbench tps" ratio "service p99"
for c in $CONNS; do
  for route in list userInfo; do
    script="$work/list.sql"; [ "$route" = userInfo ] && script="$work/info.sql"
    read -r s_rps s_p99 s_err < <(measure "$api/user/$route" "$c")
    p_tps=$(pgb "$script" "$c")
    ratio=$(python3 -c "print(f'{$s_rps/$p_tps:.2f}')")
    printf "%-16s %6s %12s %12s %7s %10sms" "/user/$route" "$c" "$s_rps" "$p_tps" "$ratio" "$s_p99"
    [ "$s_err" != 0 ] && printf "  (non-2xx: %s)" "$s_err"
    echo
  done
done
echo "service peak RSS: $(awk '/VmHWM/ {printf "%.1f MiB", $2/1024}' "/proc/$svc_pid/status")"
