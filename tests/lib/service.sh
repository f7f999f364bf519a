# Shell helpers for tests that run the built binary as a child process.
# Source it; it defines:
#   qv_load_services      reads $QV_SERVICES_ENV when set (PG_*, S3_*, REDIS_*)
#   qv_free_port          prints a free port outside the ephemeral range
#   qv_sql DB SQL         runs SQL on the test cluster, unaligned output
#   qv_write_config MODE LEVEL
#                         writes ./config.yaml for $port, $dbname and $bucket
#   qv_wait_ready PID     waits until the service on $port answers /ping, or
#                         the process ends; false when it never answered
#   qv_begin NAME         for a test that needs the servers: without them prints
#                         "skip - no services" and exits 0; else loads them,
#                         enters a new folder $work, creates the database
#                         $dbname (its bucket named $bucket), and on exit runs
#                         the test's qv_cleanup when it defines one, then drops
#                         the database and removes the folder
#   check NAME RESULT     prints ok/FAIL and sets fail=1 on a non-zero RESULT
#   qv_end_children       resumes and kills every process this script started
#                         and theirs (qv_begin's exit does it; a script with a
#                         trap of its own calls it there)

fail=0
check() {
  if [ "$2" -eq 0 ]; then echo "ok   - $1"; else echo "FAIL - $1"; fail=1; fi
}

qv_load_services() {
  if [ -n "${QV_SERVICES_ENV:-}" ] && [ -f "$QV_SERVICES_ENV" ]; then
    # shellcheck disable=SC1090
    . "$QV_SERVICES_ENV"
  fi
  export PGPASSWORD="${PG_PASSWORD:-}"
}

# The processes below PID, children before their parents' siblings.
qv_descendants() {
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$c"
    qv_descendants "$c"
  done
}

# However the script ends (a failed check, an error, a signal), nothing it
# started outlives it: a service, a lock holder, a paused helper would hold
# ports, a database, or the pipe of the runner that waits for this script's
# output. Stopped ones are resumed first: they end only once they run.
qv_end_children() {
  local kids
  kids=$(qv_descendants $$)
  [ -n "$kids" ] || return 0
  # shellcheck disable=SC2086
  kill -CONT $kids 2>/dev/null
  # shellcheck disable=SC2086
  kill -KILL $kids 2>/dev/null
  return 0
}

qv_begin() {
  if [ -z "${QV_SERVICES_ENV:-}" ] || [ ! -f "$QV_SERVICES_ENV" ]; then
    echo "skip - no services"
    exit 0
  fi
  qv_load_services
  work=$(mktemp -d "/tmp/qv-$1.XXXXXX")
  dbname="qv_$1_$$"
  bucket="qv-$1-$$"
  trap '[ "$(type -t qv_cleanup)" = function ] && qv_cleanup
        qv_end_children
        qv_sql postgres "drop database if exists $dbname with (force)" >/dev/null 2>&1
        rm -rf "$work"' EXIT
  cd "$work" || exit 1
  qv_sql postgres "create database $dbname" >/dev/null
}

qv_lib_dir=$(dirname "$(realpath "${BASH_SOURCE[0]}")")
qv_free_port() {
  "$qv_lib_dir/../../scripts/free-port"
}

qv_sql() {
  psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$1" -qAtc "$2"
}

qv_write_config() {
  cat >config.yaml <<YAML
name: "quorvane"
mode: "$1"
port: $port
start_time: "2023-01-01"
machine_id: 1
token_secret: "${QV_TOKEN_SECRET:-proc-test-secret}"
admin_password: "${QV_ADMIN_PASSWORD:-Admin#1234}"
userlockth: 5
iplockth: 10
iplockedminutes: 30
log: {level: "$2", filename: "log/app.log", max_size: 10}
postgresql: {host: "${PG_HOST:-127.0.0.1}", port: ${PG_PORT:-5432}, dbname: "$dbname", username: "${PG_USER:-postgres}", password: "${PG_PASSWORD:-}", max_open_conns: 10, max_idle_conns: 2, max_record: 1000}
minio: {endpoint: "${S3_ENDPOINT:-127.0.0.1:9000}", accesskeyid: "${S3_ACCESS_KEY:-x}", secretaccesskey: "${S3_SECRET_KEY:-x}", defaultbucket: "$bucket"}
redis: {enabled: false, host: "127.0.0.1", port: 6379}
YAML
}

qv_wait_ready() {
  # Bounded for a hang only: a sanitized build on a loaded machine starts slowly.
  local until=$((SECONDS + 120))
  while [ $SECONDS -lt $until ]; do
    curl -s -o /dev/null --max-time 30 -X POST "http://127.0.0.1:$port/ping" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
