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
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
CONNS=${CONNS:-32}
THREADS=${THREADS:-4}

bench_need wrk openssl
bench_build -q qvserver bcrypt_bench
bench_init login
bench_start_services
bench_start_service login 'Bench#Login1'
bench_login

cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$login_body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["XClientType"] = "tavrelmob"
LUA
bench_post_lua "$work/guarded.lua" "$token"
bench_post_lua "$work/ping.lua"

# Every login answer must be a success, or the rate means nothing.
check_login() {
  local reply
  reply=$(curl -s -X POST -H "XClientType: tavrelmob" -H "Content-Type: application/json" -d "$login_body" "$base/api/v1/auth/login")
  case "$reply" in *'"status":0,'*) ;; *) echo "login refused: $reply"; exit 1 ;; esac
}

echo "$(nproc) cores, wrk -d$DURATION"
if [ "${LOGIN:-1}" != 0 ]; then
check_login
read -r l_rps l_p99 _ < <(bench_wrk "$base/api/v1/auth/login" "$CLIENTS" "$CLIENTS" "$work/login.lua")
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
printf "%-34s %10s  (target >= 0.9)\n" "ratio" "$(bench_ratio "$l_rps" "$b_rps")"
fi

guarded=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" "$base/api/v1/pub/sysinfo")
case "$guarded" in *'"code":1000,'*) ;; *) echo "guarded route refused: $guarded"; exit 1 ;; esac
read -r g_rps g_p99 _ < <(bench_wrk "$base/api/v1/pub/sysinfo" "$THREADS" "$CONNS" "$work/guarded.lua")
read -r p_rps p_p99 _ < <(bench_wrk "$base/ping" "$THREADS" "$CONNS" "$work/ping.lua")
printf "%-34s %10s  %s\n" "guarded sysinfo/s ($CONNS conns)" "$g_rps" "p99 ${g_p99}ms"
printf "%-34s %10s  %s\n" "/ping/s ($CONNS conns)" "$p_rps" "p99 ${p_p99}ms"
printf "%-34s %10s  (target >= 0.8)\n" "ratio" "$(bench_ratio "$g_rps" "$p_rps")"
