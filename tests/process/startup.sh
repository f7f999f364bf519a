#!/usr/bin/env bash
# Runs the built binary in a temporary folder and checks what an operator sees
# on start-up failures and on a normal stop.
set -uo pipefail
bin=$(realpath "$1")
# shellcheck source=../lib/service.sh
. "$(dirname "$(realpath "$0")")/../lib/service.sh"
work=$(mktemp -d /tmp/qv-proc.XXXXXX)
pid=""
trap 'qv_end_children; [ -z "${dbname:-}" ] || qv_sql postgres "drop database if exists $dbname with (force)" >/dev/null 2>&1
      rm -rf "$work"' EXIT
cd "$work"
qv_load_services
dbname="qv_proc_$$"
bucket="qv-proc-$$"
if [ -n "${PG_PORT:-}" ]; then
  qv_sql postgres "create database $dbname" >/dev/null
fi

port=$(qv_free_port)
write_config() { qv_write_config "$@"; }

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
  qv_wait_ready $pid
  check "the service starts" $?
  # The stop signals are taken from before the port listens: no wait here.
  kill -TERM $pid 2>/dev/null
  wait $pid; rc=$?
  check "SIGTERM exits 0" $([ $rc -eq 0 ]; echo $?)
  check "logs Shutdown Server..." $(grep -q '"M":"Shutdown Server..."' log/app.log; echo $?)
  check "logs Server exiting" $(grep -q '"M":"Server exiting"' log/app.log; echo $?)
  check "no stdout in test mode" $([ ! -s stdout.txt ]; echo $?)
  [ $fail -eq 0 ] || { echo "--- log"; cat log/app.log; echo "--- stdout"; cat stdout.txt; }
  qv_sql postgres "drop database if exists $dbname with (force)" >/dev/null 2>&1
else
  echo "skip - no services for the start/stop check"
fi

# 4. The database unreachable: the ping failure, then the start-up line, non-zero exit.
rm -rf log
PG_PORT_SAVED=${PG_PORT:-}
PG_PORT=$(qv_free_port)
write_config "test" "info"
PG_PORT=$PG_PORT_SAVED
"$bin" >/dev/null 2>&1; rc=$?
check "unreachable database exits non-zero" $([ $rc -ne 0 ]; echo $?)
check "unreachable database logs the ping failure" $(grep -q '"M":"db ping failed".*"error":' log/app.log; echo $?)
check "unreachable database ends start-up" $(grep -q '"M":"init postgresql failed:".*"error":' log/app.log; echo $?)
exit $fail
