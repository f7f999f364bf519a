#!/usr/bin/env bash
# Runs the built binary in a temporary folder and checks what an operator sees
# on start-up failures and on a normal stop.
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d /tmp/qv-proc.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
check() {  # check NAME CONDITION-RESULT
  if [ "$2" -eq 0 ]; then echo "ok   - $1"; else echo "FAIL - $1"; fail=1; fi
}

if [ -n "${QV_SERVICES_ENV:-}" ] && [ -f "$QV_SERVICES_ENV" ]; then
  # shellcheck disable=SC1090
  . "$QV_SERVICES_ENV"
fi
dbname="qv_proc_$$"
if [ -n "${PG_PORT:-}" ]; then
  PGPASSWORD="${PG_PASSWORD:-}" psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "create database $dbname" >/dev/null
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
write_config() {  # write_config MODE LEVEL
  cat >config.yaml <<YAML
name: "quorvane"
mode: "$1"
port: $port
start_time: "2023-01-01"
machine_id: 1
token_secret: "proc-test-secret"
admin_password: "Admin#1234"
userlockth: 5
iplockth: 10
iplockedminutes: 30
log: {level: "$2", filename: "log/app.log", max_size: 10}
postgresql: {host: "${PG_HOST:-127.0.0.1}", port: ${PG_PORT:-5432}, dbname: "$dbname", username: "${PG_USER:-postgres}", password: "${PG_PASSWORD:-}", max_open_conns: 10, max_idle_conns: 2, max_record: 1000}
minio: {endpoint: "${S3_ENDPOINT:-127.0.0.1:9000}", accesskeyid: "${S3_ACCESS_KEY:-x}", secretaccesskey: "${S3_SECRET_KEY:-x}", defaultbucket: "qv-proc-$$"}
redis: {enabled: false, host: "127.0.0.1", port: 6379}
YAML
}

# 1. No config.yaml: two lines on stdout, non-zero exit, no log file.
out=$("$bin" 2>/dev/null); rc=$?
check "missing config exits non-zero" $([ $rc -ne 0 ]; echo $?)
check "missing config prints two lines" $([ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ]; echo $?)
check "missing config names the failure" $(printf '%s\n' "$out" | tail -1 | grep -q '^ConfigInit settings failed: '; echo $?)
check "no log file before the logger" $([ ! -e log ]; echo $?)

# 2. Bad mode and bad level.
write_config "Release" "info"
out=$("$bin" 2>/dev/null); rc=$?
check "bad mode exits non-zero" $([ $rc -ne 0 ]; echo $?)
check "bad mode message" $(printf '%s\n' "$out" | grep -q '^ConfigInit settings failed: .*Release'; echo $?)
write_config "test" "verbose"
out=$("$bin" 2>/dev/null); rc=$?
check "bad level exits non-zero" $([ $rc -ne 0 ]; echo $?)
check "bad level message" $(printf '%s\n' "$out" | grep -q '^init logger failed: '; echo $?)

# 3. A normal start and SIGTERM: the two shutdown lines, exit 0.
if [ -n "${PG_PORT:-}" ]; then
  write_config "test" "info"
  "$bin" >stdout.txt 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    curl -s -o /dev/null -X POST "http://127.0.0.1:$port/ping" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  sleep 0.5
  kill -TERM $pid 2>/dev/null
  wait $pid; rc=$?
  check "SIGTERM exits 0" $([ $rc -eq 0 ]; echo $?)
  check "logs Shutdown Server..." $(grep -q '"M":"Shutdown Server..."' log/app.log; echo $?)
  check "logs Server exiting" $(grep -q '"M":"Server exiting"' log/app.log; echo $?)
  check "no stdout in test mode" $([ ! -s stdout.txt ]; echo $?)
  [ $fail -eq 0 ] || { echo "--- log"; cat log/app.log; echo "--- stdout"; cat stdout.txt; }
  PGPASSWORD="${PG_PASSWORD:-}" psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "drop database if exists $dbname with (force)" >/dev/null 2>&1
else
  echo "skip - no services for the start/stop check"
fi

# 4. The database unreachable: the ping failure, then the start-up line, non-zero exit.
rm -rf log
PG_PORT_SAVED=${PG_PORT:-}
PG_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
write_config "test" "info"
PG_PORT=$PG_PORT_SAVED
"$bin" >/dev/null 2>&1; rc=$?
check "unreachable database exits non-zero" $([ $rc -ne 0 ]; echo $?)
check "unreachable database logs the ping failure" $(grep -q '"M":"db ping failed".*"error":' log/app.log; echo $?)
check "unreachable database ends start-up" $(grep -q '"M":"init postgresql failed:".*"error":' log/app.log; echo $?)
exit $fail
