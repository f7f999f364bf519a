#!/usr/bin/env bash
# POST /ping through the full middleware chain (request log, recovery, CORS,
# address-lock check) beside nginx answering a fixed JSON body with
# `return 200`, same machine, same wrk connections and threads, in one run.
# Prints requests per second, the ratio, p99 latency at each connection count
# and the service's peak resident memory. Asserts nothing.
#
#   bench/ping/run.sh                 # Release build, 32 and 256 connections, 10 s each
#   DURATION=5s THREADS=4 CONNS="32 256" bench/ping/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

DURATION=${DURATION:-10s}
THREADS=${THREADS:-4}
CONNS=${CONNS:-"32 256"}

command -v wrk >/dev/null && command -v nginx >/dev/null || scripts/setup
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target qvserver >/dev/null
bin="$root/build-release/qvserver"

work=$(mktemp -d /tmp/qvbench-ping.XXXXXX)
chmod 755 "$work"  # the database server runs as its own user
svc_pid="" nginx_started=""
cleanup() {
  [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  [ -n "$nginx_started" ] && nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null || true
  scripts/services stop "$work/svc" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# The service with its local servers, in release mode (no console log copy).
scripts/services start "$work/svc" >/dev/null
# shellcheck disable=SC1091
. "$work/svc/services.env"
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "create database qvbench_ping" >/dev/null
svc_port=$(free_port)
mkdir -p "$work/run"
python3 - "$work/run/config.yaml" "$svc_port" "$PG_PORT" "$S3_ENDPOINT" <<'PY'
import re, sys
out, port, pg_port, s3 = sys.argv[1:]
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
top("token_secret", '"bench-ping-secret"'); top("admin_password", '"Bench#12345"')
section("postgresql", "port", pg_port); section("postgresql", "dbname", '"qvbench_ping"')
section("minio", "endpoint", '"%s"' % s3); section("minio", "defaultbucket", '"qvbench-ping"')
open(out, "w").write(text)
PY
(cd "$work/run" && exec "$bin" >"$work/run/stdout.txt" 2>&1) &
svc_pid=$!
wait_port "$svc_port" || { echo "the service did not start:"; tail -20 "$work/run/stdout.txt"; exit 1; }

# nginx: the same answer as a fixed string, one worker per core.
nginx_port=$(free_port)
body=$(curl -s -X POST "http://127.0.0.1:$svc_port/ping")
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<NGX
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /ping {
      default_type "application/json; charset=utf-8";
      return 200 '$body';
    }
  }
}
NGX
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
nginx_started=1
wait_port "$nginx_port"

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
LUA

# wrk's summary as "rps p99_ms".
measure() {
  local url=$1 conns=$2
  wrk -t"$THREADS" -c"$conns" -d"$DURATION" --latency -s "$work/post.lua" "$url" >"$work/wrk.txt" 2>&1
  [ -n "${WRK_VERBOSE:-}" ] && cat "$work/wrk.txt" >&2
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errs = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
sock = re.search(r"Socket errors: (.*)", t)
print(f"{rps:.0f} {p99:.2f} {errs.group(1) if errs else 0} {'yes' if sock else 'no'}")
PY
}

echo "POST /ping, wrk -t$THREADS -d$DURATION, $(nproc) cores"
printf "%-6s %14s %14s %7s %13s %13s\n" conns "service rps" "nginx rps" ratio "service p99" "nginx p99"
for c in $CONNS; do
  read -r s_rps s_p99 s_err s_sock < <(measure "http://127.0.0.1:$svc_port/ping" "$c")
  read -r n_rps n_p99 _ _ < <(measure "http://127.0.0.1:$nginx_port/ping" "$c")
  ratio=$(python3 -c "print(f'{$s_rps/$n_rps:.2f}')")
  printf "%-6s %14s %14s %7s %11sms %11sms" "$c" "$s_rps" "$n_rps" "$ratio" "$s_p99" "$n_p99"
  [ "$s_err" != 0 ] && printf "  (service non-2xx: %s)" "$s_err"
  [ "$s_sock" = yes ] && printf "  (service socket errors)"
  echo
done
echo "service peak RSS: $(awk '/VmHWM/ {printf "%.1f MiB", $2/1024}' "/proc/$svc_pid/status")"
echo "service threads at the end: $(awk '/Threads/ {print $2}' "/proc/$svc_pid/status")"
