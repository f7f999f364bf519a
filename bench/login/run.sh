#!/usr/bin/env bash
# Logins per second with 8 concurrent clients beside the raw bcrypt
# verification rate at the same cost on as many threads, and a cheap guarded
# route (/api/v1/pub/sysinfo: session check, then an in-memory record) beside
# POST /ping, measured in one run on the same machine. Prints the rates and
# their ratios (targets: logins >= 0.9 of bcrypt, guarded >= 0.8 of /ping).
# Asserts nothing.
#
#   bench/login/run.sh
#   DURATION=5s CLIENTS=8 CONNS=32 bench/login/run.sh
#   LOGIN=0 bench/login/run.sh        # the guarded route alone
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
CONNS=${CONNS:-32}
THREADS=${THREADS:-4}

command -v wrk >/dev/null && command -v openssl >/dev/null || scripts/setup
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target qvserver bcrypt_bench >/dev/null
bin="$root/build-release/qvserver"

work=$(mktemp -d /tmp/qvbench-login.XXXXXX)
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
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "create database qvbench_login" >/dev/null
svc_port=$(free_port)
admin_password="Bench#Login1"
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
top("token_secret", '"bench-login-secret"'); top("admin_password", '"%s"' % admin)
section("postgresql", "port", pg_port); section("postgresql", "dbname", '"qvbench_login"')
section("minio", "endpoint", '"%s"' % s3); section("minio", "defaultbucket", '"qvbench-login"')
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

cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$login_body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["XClientType"] = "tavrelmob"
LUA
cat >"$work/guarded.lua" <<LUA
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["XClientType"] = "tavrelweb"
wrk.headers["Authorization"] = "Bearer $token"
LUA
cat >"$work/ping.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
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

# Every login answer must be a success, or the rate means nothing.
check_login() {
  local reply
  reply=$(curl -s -X POST -H "XClientType: tavrelmob" -H "Content-Type: application/json" -d "$login_body" "$base/api/v1/auth/login")
  case "$reply" in *'"status":0,'*) ;; *) echo "login refused: $reply"; exit 1 ;; esac
}

echo "$(nproc) cores, wrk -d$DURATION"
if [ "${LOGIN:-1}" != 0 ]; then
check_login
read -r l_rps l_p99 < <(measure "$base/api/v1/auth/login" "$CLIENTS" "$CLIENTS" "$work/login.lua")
check_login

# The raw verification rate at the same cost, one thread per client.
"$root/build-release/bcrypt_bench" --benchmark_filter="BM_VerifyPassword/10/real_time/threads:$(nproc)\$" \
  --benchmark_format=json >"$work/bcrypt.json" 2>/dev/null
b_rps=$(python3 -c '
import json,sys
b=[x for x in json.load(open(sys.argv[1]))["benchmarks"] if "threads" in x["name"]]
print("%.1f" % b[0]["items_per_second"])' "$work/bcrypt.json")

printf "%-34s %10s  %s\n" "logins/s ($CLIENTS clients)" "$l_rps" "p99 ${l_p99}ms"
printf "%-34s %10s\n" "bcrypt verifications/s ($(nproc) threads)" "$b_rps"
printf "%-34s %10s  (target >= 0.9)\n" "ratio" "$(python3 -c "print(f'{$l_rps/$b_rps:.2f}')")"
fi

guarded=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" "$base/api/v1/pub/sysinfo")
case "$guarded" in *'"code":1000,'*) ;; *) echo "guarded route refused: $guarded"; exit 1 ;; esac
read -r g_rps g_p99 < <(measure "$base/api/v1/pub/sysinfo" "$THREADS" "$CONNS" "$work/guarded.lua")
read -r p_rps p_p99 < <(measure "$base/ping" "$THREADS" "$CONNS" "$work/ping.lua")
printf "%-34s %10s  %s\n" "guarded sysinfo/s ($CONNS conns)" "$g_rps" "p99 ${g_p99}ms"
printf "%-34s %10s  %s\n" "/ping/s ($CONNS conns)" "$p_rps" "p99 ${p_p99}ms"
printf "%-34s %10s  (target >= 0.8)\n" "ratio" "$(python3 -c "print(f'{$g_rps/$p_rps:.2f}')")"
