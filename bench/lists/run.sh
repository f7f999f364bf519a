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
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
DEPTS=${DEPTS:-2000}
USERS=${USERS:-5000}

command -v wrk >/dev/null && command -v openssl >/dev/null || scripts/setup
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target qvserver >/dev/null
bin="$root/build-release/qvserver"

work=$(mktemp -d /tmp/qvbench-lists.XXXXXX)
chmod 755 "$work"  # the database server runs as its own user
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
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "create database qvbench_lists" >/dev/null
svc_port=$(free_port)
admin_password="Bench#Lists1"
mkdir -p "$work/run"
python3 - "$work/run/config.yaml" "$svc_port" "$PG_PORT" "$S3_ENDPOINT" "$admin_password" <<'PY'
import re, sys
out, port, pg_port, s3, admin = sys.argv[1:]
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
top("token_secret", '"bench-lists-secret"'); top("admin_password", '"%s"' % admin)
section("postgresql", "port", pg_port); section("postgresql", "dbname", '"qvbench_lists"')
section("minio", "endpoint", '"%s"' % s3); section("minio", "defaultbucket", '"qvbench-lists"')
open(out, "w").write(text)
PY
(cd "$work/run" && exec "$bin" >"$work/run/stdout.txt" 2>&1) &
svc_pid=$!
wait_port "$svc_port" || { echo "the service did not start:"; tail -20 "$work/run/stdout.txt"; exit 1; }
base="http://127.0.0.1:$svc_port"

# The password as a client sends it. A PKCS#1 v1.5 ciphertext decrypts the
# same every time, so one serves every request.
curl -s -X POST "$base/api/v1/auth/publickey" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"], end="")' >"$work/pub.pem"
cipher=$(printf '%s' "$admin_password" | openssl pkeyutl -encrypt -pubin -inkey "$work/pub.pem" \
           -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0)
login_body="{\"usercode\":\"admin\",\"password\":\"$cipher\"}"
token=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d "$login_body" \
          "$base/api/v1/auth/login" | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print(r["data"])')


psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d qvbench_lists -qAt "$@"; }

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

token=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d "$login_body" \
          "$base/api/v1/auth/login" | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print(r["data"])')

cat >"$work/list.lua" <<LUA
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["XClientType"] = "tavrelweb"
wrk.headers["Authorization"] = "Bearer $token"
LUA

# wrk's summary as "rps p99_ms".
measure() {
  local url=$1 threads=$2 conns=$3 script=$4
  wrk -t"$threads" -c"$conns" -d"$DURATION" --latency -s "$script" "$url" >"$work/wrk.txt" 2>&1
  [ -n "${WRK_VERBOSE:-}" ] && cat "$work/wrk.txt" >&2
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
print(f"{rps:.1f} {p99:.2f}")
PY
}


# pgbench over the same statement, as "tps".
pgbench_sql() {
  printf '%s;\n' "$1" >"$work/pgbench.sql"
  pgbench -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -n -M prepared -c "$CLIENTS" -j "$CLIENTS" \
    -T "${DURATION%s}" -f "$work/pgbench.sql" qvbench_lists 2>&1 |
    python3 -c 'import re,sys; print("%.1f" % float(re.search(r"tps = ([\d.]+)", sys.stdin.read()).group(1)))'
}

# The SQL text of a list, as the service runs it.
DEPT_SQL=$(python3 - <<'PY'
import re
s = open("src/dao/pg/department.cpp").read()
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
  read -r s_rps s_p99 < <(measure "$base/api/v1/$route/list" "$CLIENTS" "$CLIENTS" "$work/list.lua")
  profile_off "$route"
  p_tps=$(pgbench_sql "$sql")
  printf "%-34s %10s  %s\n" "/$route/list per s (warm)" "$s_rps" "p99 ${s_p99}ms"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(python3 -c "print(f'{$s_rps/$p_tps:.2f}')")"
done
