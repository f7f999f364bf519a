# shellcheck shell=bash
# Start-up shared by the benchmark scripts under bench/. Source it after
# `set -euo pipefail`; it sets `root` (the checkout) and changes into it.
#
#   bench_need TOOL...        runs scripts/setup when any TOOL is missing
#   bench_build [-q] TARGET...
#                             builds TARGETs in build-release (Release); -q
#                             hides the build's output. Sets `bin` (qvserver).
#                             With BENCH_BIN set, takes that server binary
#                             and builds only the other TARGETs.
#   bench_init NAME           makes the temp folder `work`
#                             (/tmp/qvbench-NAME.*) and the exit trap that
#                             stops all that the helpers below started and
#                             removes `work`
#   bench_at_exit CMD         one more command (a function name, say) for that
#                             trap, run before the rest
#   bench_start_services      local servers in $work/svc; loads their
#                             services.env (PG_*, S3_*, REDIS_*), exports
#                             PGPASSWORD and QV_SERVICES_ENV
#   bench_start_service NAME ADMIN_PASSWORD [KEY=VALUE...]
#                             database `db` (qvbench_NAME), a config.yaml from
#                             config.example.yaml in $work/run (release mode,
#                             bucket qvbench-NAME), the Release binary started
#                             there and waited for; KEY=VALUE sets further
#                             settings (SECTION.KEY=VALUE one of a section,
#                             http.upload_spool_bytes=N say), added when the
#                             example lacks them. With `svc_nofile` set, the
#                             binary starts under that open-file limit (soft
#                             and hard alike).
#                             Sets `admin_password`,
#                             `svc_port`, `svc_pid` and `base` (its URL).
#   bench_login               signs in as admin with the password encrypted
#                             under the service's public key, as a client does.
#                             Sets `login_body` (the JSON a login posts; the
#                             same ciphertext serves every request) and `token`.
#   bench_accounts PREFIX FIRST LAST [ROLE]
#                             accounts PREFIXn for n from FIRST to LAST in `db`
#                             (named "PREFIX user n" with PREFIX capitalised,
#                             mobile 1390000n, email PREFIXn@example.org),
#                             which sign in with the administrator's
#                             password; each given the role of id ROLE when
#                             one is given (10001: the role every user has,
#                             which grants no right), none otherwise
#   bench_login_as USERCODE   signs in as USERCODE with bench_login's
#                             ciphertext (the administrator's password);
#                             prints the token
#   bench_post_lua FILE [TOKEN] [BODY]
#                             a wrk script posting BODY (default "{}") as
#                             JSON, as the web client with TOKEN when one is
#                             given (an empty TOKEN: none)
#   bench_wrk URL THREADS CONNS SCRIPT [WRK_ARG...]
#                             wrk for $DURATION; prints "rps p99_ms non2xx
#                             socket_errors(yes/no)", rps with
#                             $BENCH_RPS_DECIMALS decimals (default 1).
#                             WRK_VERBOSE=1 copies wrk's report to stderr.
#   bench_load URL CONNS BODY [TOKEN]
#                             bench/httpload (built on first use) posting
#                             BODY for $DURATION over CONNS connections, as
#                             the web client with TOKEN when one is given;
#                             prints what bench_wrk prints. For replies of
#                             megabytes, which wrk reads 8 KiB at a time.
#   bench_pgbench FILE CLIENTS JOBS
#                             pgbench running FILE on `db` for $DURATION;
#                             prints its transactions per second
#   bench_sql_of FILE NAME [COND [page]]
#                             prints the count and data SQL of the filtered
#                             list NAME declared in the source FILE, as the
#                             service runs them under the client condition
#                             COND (none when empty); with "page", the one
#                             statement of its page 3 of 10 rows
#   bench_ratio A B           prints A/B with two decimals
#   bench_peak_rss            prints the service's peak resident memory
#   bench_service_end         prints what the service's log says of its
#                             connection limit, and its peak resident memory
#   bench_free_port           prints a free port outside the ephemeral range
#   bench_wait_port PORT      waits up to 10 s until PORT accepts connections
#   bench_flood CMD...        runs CMD in the background, a flood of
#                             connections that prints "open N" once they are
#                             open, then "flood OPEN REOPENED" lines, to
#                             $work/flood.out (its errors to flood.err); waits
#                             up to 2 minutes for "open", and ends the script
#                             when the flood ends or does not open. Sets
#                             `flood_pid`.
#   bench_stop_flood          stops that flood (the exit trap does too)
#   bench_flood_reopened      prints how many connections the flood has
#                             opened again so far (its last report)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { scripts/setup; return; }
  done
}

bench_build() {
  local quiet="" target targets=()
  [ "${1:-}" = -q ] && { quiet=1; shift; }
  # A given server binary replaces the server's build alone: the programs a
  # benchmark measures beside it (bcrypt_bench, say) are still built.
  for target in "$@"; do
    [ -n "${BENCH_BIN:-}" ] && [ "$target" = qvserver ] && continue
    targets+=("$target")
  done
  bin=${BENCH_BIN:-$root/build-release/qvserver}
  [ ${#targets[@]} -gt 0 ] || return 0
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  if [ -n "$quiet" ]; then
    cmake --build build-release -j "$(nproc)" --target "${targets[@]}" >/dev/null
  else
    cmake --build build-release -j "$(nproc)" --target "${targets[@]}"
  fi
}

bench_exit_cmds=()
svc_pid=""
flood_pid=""
bench_at_exit() { bench_exit_cmds+=("$1"); }

bench_cleanup() {
  local cmd
  for cmd in "${bench_exit_cmds[@]}"; do eval "$cmd" || true; done
  bench_stop_flood
  if [ -n "$svc_pid" ] && kill "$svc_pid" 2>/dev/null; then wait "$svc_pid" 2>/dev/null || true; fi
  # A server built with a sanitizer (BENCH_BIN) says what it found on its output.
  if [ -f "$work/run/stdout.txt" ] &&
     grep -qE "ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$work/run/stdout.txt"; then
    echo "sanitizer report in the service's output:"
    grep -m1 -A40 -E "ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:" "$work/run/stdout.txt"
  elif [ -f "$work/run/stdout.txt" ] && ldd "$bin" 2>/dev/null | grep -qE "lib(a|t)san"; then
    echo "no sanitizer report in the service's output"
  fi
  if [ -d "$work/svc" ]; then scripts/services stop "$work/svc" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}

bench_init() {
  work=$(mktemp -d "/tmp/qvbench-$1.XXXXXX")
  chmod 755 "$work"  # the database server runs as its own user
  trap bench_cleanup EXIT
  # A signal ends the script, and the exit cleans up: a trap that only
  # cleaned up would let the script run on without its servers.
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_free_port() { "$root/scripts/free-port"; }
bench_wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

bench_flood() {
  "$@" >"$work/flood.out" 2>"$work/flood.err" &
  flood_pid=$!
  for _ in $(seq 1200); do
    grep -q '^open' "$work/flood.out" 2>/dev/null && break
    kill -0 "$flood_pid" 2>/dev/null || { echo "the flood ended: $(tail -c 300 "$work/flood.err")"; exit 1; }
    sleep 0.1
  done
  grep -q '^open' "$work/flood.out" || { echo "the flood did not open its connections within 2 minutes"; exit 1; }
}

bench_stop_flood() {
  [ -z "$flood_pid" ] || { kill "$flood_pid" 2>/dev/null; wait "$flood_pid" 2>/dev/null || true; }
  flood_pid=""
}

bench_flood_reopened() { awk '$1 == "flood" {r = $3} END {print r + 0}' "$work/flood.out"; }

bench_start_services() {
  scripts/services start "$work/svc" >/dev/null
  # shellcheck disable=SC1091
  . "$work/svc/services.env"
  export PGPASSWORD="${PG_PASSWORD:-}" QV_SERVICES_ENV="$work/svc/services.env"
}

bench_start_service() {
  local name=$1
  admin_password=$2
  shift 2
  db="qvbench_$name"
  psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d postgres -qc "create database $db" >/dev/null
  svc_port=$(bench_free_port)
  mkdir -p "$work/run"
  python3 - "$work/run/config.yaml" "$svc_port" "$PG_PORT" "$S3_ENDPOINT" "$db" "$admin_password" "$name" "$@" <<'PY'
import re, sys
out, port, pg_port, s3, db, admin, name = sys.argv[1:8]
text = open("config.example.yaml").read()
# A key the example does not show is added: at the end, or at the end of its
# section (the section made when there is none).
def top(key, value):
    global text
    text, n = re.subn(r"(?m)^%s:.*$" % re.escape(key), lambda m: "%s: %s" % (key, value), text)
    if not n:
        text = text.rstrip("\n") + "\n%s: %s\n" % (key, value)
def section(name, key, value):
    global text
    m = re.search(r"(?ms)^%s:\n(.*?)(?=^\S|\Z)" % re.escape(name), text)
    if not m:
        text = text.rstrip("\n") + "\n\n%s:\n  %s: %s\n" % (name, key, value)
        return
    body, n = re.subn(r"(?m)^(\s+%s:).*$" % re.escape(key), lambda k: k.group(1) + " " + value, m.group(1))
    if not n:
        kept = body.rstrip("\n")
        body = kept + "\n  %s: %s" % (key, value) + body[len(kept):]
    text = text[:m.start(1)] + body + text[m.end(1):]
top("mode", '"release"'); top("port", port)
top("token_secret", '"bench-%s-secret"' % name); top("admin_password", '"%s"' % admin)
section("postgresql", "port", pg_port); section("postgresql", "dbname", '"%s"' % db)
section("minio", "endpoint", '"%s"' % s3); section("minio", "defaultbucket", '"qvbench-%s"' % name)
for kv in sys.argv[8:]:
    k, v = kv.split("=", 1)
    if "." in k:
        section(*k.split(".", 1), v)
    else:
        top(k, v)
open(out, "w").write(text)
PY
  (cd "$work/run" && { [ -z "${svc_nofile:-}" ] || ulimit -n "$svc_nofile"; } &&
     exec "$bin" >"$work/run/stdout.txt" 2>&1) &
  svc_pid=$!
  bench_wait_port "$svc_port" || { echo "the service did not start:"; tail -20 "$work/run/stdout.txt"; exit 1; }
  base="http://127.0.0.1:$svc_port"
}

bench_login() {
  local cipher
  curl -s -X POST "$base/api/v1/auth/publickey" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["data"], end="")' >"$work/pub.pem"
  # PKCS#1 v1.5 padding is random, yet every ciphertext decrypts the same.
  cipher=$(printf '%s' "$admin_password" | openssl pkeyutl -encrypt -pubin -inkey "$work/pub.pem" \
             -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0)
  login_body="{\"usercode\":\"admin\",\"password\":\"$cipher\"}"
  token=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d "$login_body" \
            "$base/api/v1/auth/login" | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print(r["data"])')
  [ -n "$token" ] || { echo "login failed"; exit 1; }
}

bench_accounts() {
  local prefix=$1 first=$2 last=$3 role=${4:-} made
  made="insert into sysuser(usercode, username, password, mobile, email, isoperator, createuserid, modifyuserid)
select '$prefix' || g, '${prefix^} user ' || g, (select password from sysuser where usercode = 'admin'),
       '1390000' || g, '$prefix' || g || '@example.org', 1, 10000, 10000
from generate_series($first, $last) g"
  if [ -n "$role" ]; then
    made="with made as ($made returning id) insert into sysuserrole(user_id, role_id) select id, $role from made"
  fi
  psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qc "$made" >/dev/null
}

bench_login_as() {
  local body=${login_body/\"usercode\":\"admin\"/\"usercode\":\"$1\"}
  curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d "$body" \
    "$base/api/v1/auth/login" | python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print(r["data"])'
}

bench_post_lua() {
  {
    echo 'wrk.method = "POST"'
    echo "wrk.body = [[${3:-{\}}]]"
    echo 'wrk.headers["Content-Type"] = "application/json"'
    if [ -n "${2:-}" ]; then
      echo 'wrk.headers["XClientType"] = "tavrelweb"'
      echo "wrk.headers[\"Authorization\"] = \"Bearer $2\""
    fi
  } >"$1"
}

bench_wrk() {
  local url=$1 threads=$2 conns=$3 script=$4
  shift 4
  wrk -t"$threads" -c"$conns" -d"$DURATION" "$@" --latency -s "$script" "$url" >"$work/wrk.txt" 2>&1
  if [ -n "${WRK_VERBOSE:-}" ]; then cat "$work/wrk.txt" >&2; fi
  python3 - "$work/wrk.txt" "${BENCH_RPS_DECIMALS:-1}" <<'PY'
import re, sys
t = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", t)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errs = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
sock = re.search(r"Socket errors: (.*)", t)
print(f"{rps:.{int(sys.argv[2])}f} {p99:.2f} {errs.group(1) if errs else 0} {'yes' if sock else 'no'}")
PY
}

bench_load() {
  local url=$1 conns=$2 body=$3 token=${4:-} loader="$root/build-release/httpload"
  if [ ! -x "$loader" ] || [ "$loader" -ot bench/httpload.cpp ]; then
    mkdir -p build-release
    c++ -std=c++20 -O2 -pthread -o "$loader" bench/httpload.cpp
  fi
  printf '%s' "$body" >"$work/load-body.json"
  local headers=("Content-Type: application/json")
  [ -n "$token" ] && headers+=("XClientType: tavrelweb" "Authorization: Bearer $token")
  "$loader" "$url" "${DURATION%s}" "$conns" "$work/load-body.json" "${headers[@]}"
}

bench_pgbench() {
  local out tps
  out=$(pgbench -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -n -M prepared -c "$2" -j "$3" \
          -T "${DURATION%s}" -f "$1" "$db" 2>&1) || true
  tps=$(printf '%s\n' "$out" | awk '/^tps = / {printf "%.1f", $3; exit}')
  [ -n "$tps" ] || { printf 'pgbench failed:\n%s\n' "$out" >&2; return 1; }
  echo "$tps"
}

bench_sql_of() {
  python3 - "$@" <<'PY'
import re, sys
path, name = sys.argv[1:3]
cond = sys.argv[3] if len(sys.argv) > 3 else ""
paged = len(sys.argv) > 4 and sys.argv[4] == "page"
s = open(path).read()
body = re.search(r"constexpr FilteredList %s\{(.*?)\n\};" % name, s, re.S).group(1)
strings = lambda text: "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', text))
macros = {k: strings(v) for k, v in re.findall(r'#define (\w+)((?:[^\n]*\\\n)*[^\n]*)', s)}
def expand(text):
    for k, v in macros.items():
        text = re.sub(r"\b%s\b" % k, '"' + v.replace('"', '\\"') + '"', text)
    return strings(text).replace('\\"', '"')
def member(key):
    m = re.search(r"\.%s = (.*?),\n" % key, body, re.S)
    return expand(m.group(1)) if m else ""
tail = " and (" + cond + ")" if cond else ""
count, data = member("countSql") + tail, member("dataSql") + tail
if paged:
    # Page 3 of 10 rows as the service reads a page that exists: one
    # statement, the page's rows with the count beside them.
    rows = member("pageHead") + data + member("orderBy") + " limit 10 offset 30" + member("pageTail")
    print("select counted.*, (" + count + ") from (" + rows + ") as counted;")
else:
    print(count + ";")
    # A list read whole is wrapped as its pages are.
    print(member("pageHead") + data + member("orderBy") + member("pageTail") + ";")
PY
}

bench_ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }

bench_peak_rss() { awk '/VmHWM/ {printf "%.1f MiB", $2/1024}' "/proc/$svc_pid/status"; }
bench_service_end() {
  echo "the service's log on max_connections:" \
    "$(grep -hi "max_connections" "$work/run/stdout.txt" "$work/run/log/"* 2>/dev/null | head -3 || true)"
  echo "peak resident memory of the service: $(bench_peak_rss)"
}
