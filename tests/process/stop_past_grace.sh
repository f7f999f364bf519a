#!/usr/bin/env bash
# SIGTERM while a request runs longer than the 5-second grace: the request's
# connection ends without an answer (none made by the stop itself, such as a
# closed database), the log says how many requests were cut, and the process
# ends soon after the grace with status 0.
set -uo pipefail
bin=$(realpath "$1")
# shellcheck source=../lib/service.sh
. "$(dirname "$(realpath "$0")")/../lib/service.sh"
pid="" locker=""
qv_cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null
  [ -z "$locker" ] || kill "$locker" 2>/dev/null
}
qv_begin grace
port=$(qv_free_port)
qv_write_config test info

"$bin" >stdout.txt 2>stderr.txt &
pid=$!
qv_wait_ready $pid
check "the service starts" $?

# Poll until the query prints 1; bounded for a hang only.
until_one() {
  for _ in $(seq 600); do
    [ "$(qv_sql "$dbname" "$1")" = 1 ] && return 0
    sleep 0.1
  done
  return 1
}

# The open landing-page route reads its table first thing; a transaction
# elsewhere holds that table locked past the grace, until it is ended below.
PGAPPNAME=qv-grace-locker qv_sql "$dbname" \
  'begin; lock table landingpage in access exclusive mode; select pg_sleep(300); commit;' >/dev/null 2>&1 &
locker=$!
until_one "select count(*) from pg_locks l join pg_class c on c.oid = l.relation
           where c.relname = 'landingpage' and l.mode = 'AccessExclusiveLock' and l.granted"
check "the table is locked" $?

curl -s --max-time 300 -o answer.txt -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d '{}' \
  "http://127.0.0.1:$port/api/v1/land/get" >status.txt 2>/dev/null &
client=$!
until_one "select count(*) from pg_stat_activity
           where datname = current_database() and wait_event_type = 'Lock' and query like '%landingpage%'"
check "the request waits on the lock" $?

touch answer.txt
start=$(date +%s%N)
kill -TERM $pid
# The lock goes 60 s into the stop: far past the grace and any slowness of a
# loaded machine, while a process that went on to its closes would still be
# closing the database under the request. The wait for it is what the
# process must not do, not a wait of the test's.
( sleep 60
  qv_sql postgres "select pg_terminate_backend(pid) from pg_stat_activity
                   where application_name = 'qv-grace-locker'" >/dev/null 2>&1 ) &
release=$!
wait $pid; rc=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
pid=""
wait $client; curl_rc=$?
# The lock is not needed past the stop: ended now rather than waited for.
# shellcheck disable=SC2046
kill $(qv_descendants $release) $release 2>/dev/null
qv_sql postgres "select pg_terminate_backend(pid) from pg_stat_activity
                 where application_name = 'qv-grace-locker'" >/dev/null 2>&1

check "exit status 0" $([ $rc -eq 0 ]; echo $?)
# The grace is 5 s: not ended before it, and ended on it, not on the lock's
# release 60 s in. Past the grace the process only logs the cut and exits;
# one that went on to its closes would first wait up to 10 s for the
# database pool's statement still running, so the bound after the grace is
# generous for a loaded machine yet below that wait.
check "ends on the grace (${elapsed_ms} ms)" $([ $elapsed_ms -ge 4500 ] && [ $elapsed_ms -lt 14000 ]; echo $?)
# curl's 52: the server closed the connection without a byte of an answer.
check "the request's connection ends without an answer (curl $curl_rc)" \
  $([ $curl_rc -eq 52 ] && [ ! -s answer.txt ]; echo $?)
check "the log says one request was cut" \
  $(grep '"M":"Server Shutdown failed:"' log/app.log | grep '"error":' | grep -q '"requests":1[,}]'; echo $?)
check "nothing was answered or logged from a closed database" \
  $(! grep -qi "database is closed" log/app.log answer.txt; echo $?)
# Nor any other failure of a resource closed under the request.
check "no error logged after the cut" \
  $(awk '/"M":"Server Shutdown failed:"/ { cut = 1; next } cut && /"L":"ERROR"/ { bad = 1 } END { exit bad }' \
    log/app.log; echo $?)
check "the stop began as usual" $(grep -q '"M":"Shutdown Server..."' log/app.log; echo $?)
if [ $fail -ne 0 ]; then
  echo "--- exit $rc after $elapsed_ms ms; curl $curl_rc, status $(cat status.txt)"
  echo "--- answer"; cat answer.txt; echo; echo "--- log"; cat log/app.log
fi
exit $fail
