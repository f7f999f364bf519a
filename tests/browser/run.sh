#!/usr/bin/env bash
# Runs the web client's tests: the build and the browser-free modules first,
# then the end-to-end tests in headless Chromium against the built service,
# started here with a database and bucket of its own.
#   tests/browser/run.sh BUILD/qvserver
set -uo pipefail
bin=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
# shellcheck source=../lib/service.sh
. "$here/../lib/service.sh"

node --test "$here/build.test.mjs" "$here/modules.test.mjs" || fail=1

if [ -z "${QV_SERVICES_ENV:-}" ] || [ ! -f "$QV_SERVICES_ENV" ]; then
  echo "skip - no services for the browser tests"
  exit $fail
fi
qv_load_services
work=$(mktemp -d /tmp/qv-browser.XXXXXX)
dbname="qv_browser_$$"
bucket="qv-browser-$$"
port=$(qv_free_port)
export QV_ADMIN_PASSWORD="Admin-$(head -c 9 /dev/urandom | base64 | tr '+/' 'xy')"
QV_TOKEN_SECRET=$(head -c 24 /dev/urandom | base64)
export QV_TOKEN_SECRET
pid=
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid"
  qv_end_children
  qv_sql postgres "drop database if exists $dbname with (force)" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
qv_sql postgres "create database $dbname" >/dev/null
cd "$work"
qv_write_config test info
"$bin" >stdout.txt 2>&1 &
pid=$!
if ! qv_wait_ready "$pid"; then
  echo "FAIL - the service did not start"
  cat stdout.txt log/app.log 2>/dev/null | tail -40
  exit 1
fi
QV_BASE_URL="http://127.0.0.1:$port" node --test --test-concurrency=1 "$here/client.test.mjs" || {
  fail=1
  echo "--- service log (last lines)"
  tail -40 log/app.log
}
exit $fail
