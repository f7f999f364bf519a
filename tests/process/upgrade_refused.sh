#!/usr/bin/env bash
# A database of a schema version this program does not know: the process
# ends by itself with a non-zero exit and the two log lines, and leaves the
# database as it was.
set -uo pipefail
bin=$(realpath "$1")
if [ -z "${QV_SERVICES_ENV:-}" ] || [ ! -f "$QV_SERVICES_ENV" ]; then
  echo "skip - no services"
  exit 0
fi
# shellcheck disable=SC1090
. "$QV_SERVICES_ENV"
work=$(mktemp -d /tmp/qv-upgproc.XXXXXX)
dbname="qv_upgproc_$$"
export PGPASSWORD="${PG_PASSWORD:-}"
sql() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$1" -qAtc "$2"; }
trap 'sql postgres "drop database if exists $dbname with (force)" >/dev/null 2>&1; rm -rf "$work"' EXIT
cd "$work"
fail=0
check() {  # check NAME CONDITION-RESULT
  if [ "$2" -eq 0 ]; then echo "ok   - $1"; else echo "FAIL - $1"; fail=1; fi
}

sql postgres "create database $dbname" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >config.yaml <<YAML
name: "quorvane"
mode: "test"
port: $port
start_time: "2023-01-01"
machine_id: 1
token_secret: "proc-test-secret"
admin_password: "Admin#1234"
userlockth: 5
iplockth: 10
iplockedminutes: 30
log: {level: "info", filename: "log/app.log", max_size: 10}
postgresql: {host: "$PG_HOST", port: $PG_PORT, dbname: "$dbname", username: "$PG_USER", password: "${PG_PASSWORD:-}", max_open_conns: 10, max_idle_conns: 2, max_record: 1000}
minio: {endpoint: "${S3_ENDPOINT}", accesskeyid: "${S3_ACCESS_KEY}", secretaccesskey: "${S3_SECRET_KEY}", defaultbucket: "qv-upgproc-$$"}
redis: {enabled: false, host: "127.0.0.1", port: 6379}
YAML

# A first start creates the current schema; stop it.
"$bin" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do
  curl -s -o /dev/null -X POST "http://127.0.0.1:$port/ping" && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -TERM $pid 2>/dev/null
wait $pid
check "first start created the schema" $([ "$(sql "$dbname" "select dbversion from sysinfo")" = "1.2.0" ]; echo $?)

state() {
  sql "$dbname" "select dbversion, isfinish, (select count(*) from pg_tables where schemaname='public'),
                 (select count(*) from sysmenu), (select count(*) from sysrolemenu) from sysinfo"
}
for version in 1.3.0 1.10.0; do
  sql "$dbname" "update sysinfo set dbversion='$version'" >/dev/null
  before=$(state)
  rm -rf log
  timeout 60 "$bin" >/dev/null 2>&1; rc=$?
  check "$version: start-up ends with a non-zero exit" $([ $rc -ne 0 ] && [ $rc -ne 124 ]; echo $?)
  check "$version: the newer-version line" \
    $(grep '"M":"当前数据库版本大于服务器要求版本,系统无法启动,请使用对应的服务端软件"' log/app.log | grep -q '"L":"ERROR"'; echo $?)
  check "$version: the incomplete-upgrade line" \
    $(grep -q '"M":"数据库升级没有完成,请联系软件服务商".*"error":"the database upgrade is incomplete"' log/app.log; echo $?)
  check "$version: no server started" $(! grep -q '"M":"db connect success..."' log/app.log; echo $?)
  check "$version: database unchanged" $([ "$(state)" = "$before" ]; echo $?)
  [ $fail -eq 0 ] || { echo "--- log"; cat log/app.log; }
done
exit $fail
