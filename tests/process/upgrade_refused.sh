#!/usr/bin/env bash
# A database of a schema version this program does not know: the process
# ends by itself with a non-zero exit and the two log lines, and leaves the
# database as it was.
set -uo pipefail
bin=$(realpath "$1")
# shellcheck source=../lib/service.sh
. "$(dirname "$(realpath "$0")")/../lib/service.sh"
qv_begin upgproc
sql() { qv_sql "$@"; }
port=$(qv_free_port)
qv_write_config test info

# A first start creates the current schema; stop it.
"$bin" >/dev/null 2>&1 &
pid=$!
qv_wait_ready $pid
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
