#!/usr/bin/env bash
# Resident memory of the service around large request bodies: 200 bodies of
# 20 MiB refused unread on an open route (/api/v1/auth/login, HTTP 413), then
# 200 accepted and parsed on a guarded route (max_body_bytes raised to 32 MiB
# for the run; each body a JSON array of 200k small objects), CONNS at a time.
# Prints the resident size before, at the peak, and every 5 s after the last
# request for 20 s. Target: within 64 MiB of the start 20 s after the last
# request. Asserts nothing.
#
#   bench/memory/run.sh
#   COUNT=50 CONNS=8 bench/memory/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

COUNT=${COUNT:-200}
CONNS=${CONNS:-16}

bench_need openssl curl python3
bench_build -q qvserver
bench_init memory
bench_start_services
bench_start_service memory 'Bench#Memory1' max_body_bytes=33554432
bench_login

rss() { awk '/VmRSS/ {print $2}' "/proc/$svc_pid/status"; }
mib() { python3 -c "print(f'{$1/1024:.1f}')"; }

# Warm-up: the routes used below, once each, so that start-up work is done.
curl -s -o /dev/null -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d '{}' "$base/api/v1/auth/login"
curl -s -o /dev/null -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
  -H "Content-Type: application/json" -d '{"usercode":"x"}' "$base/api/v1/user/validatUserCode"
sleep 2
start=$(rss)

# One phase: COUNT bodies of 20 MiB, CONNS at a time, each on its own connection.
phase() {
  python3 - "$svc_port" "$COUNT" "$CONNS" "$token" "$1" <<'PY'
import socket, sys, threading, collections
port, count, conns, token, kind = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
size = 20 << 20
if kind == "refused":
    path, auth = "/api/v1/auth/login", ""
    body = b'{"usercode":"admin","password":"' + b"a" * (size - 35) + b'"}'
else:
    path, auth = "/api/v1/user/validatUserCode", "Authorization: Bearer %s\r\n" % token
    item = b'{"a":1,"b":"xyzxyzxyz","c":[1,2]},'
    n = (size - 40) // len(item)
    body = b'{"usercode":"x","pad":[' + item * (n - 1) + item[:-1] + b"]}"
head = ("POST %s HTTP/1.1\r\nHost: x\r\nXClientType: tavrelweb\r\n%sContent-Type: application/json\r\n"
        "Content-Length: %d\r\nConnection: close\r\n\r\n" % (path, auth, len(body))).encode()
statuses = collections.Counter()
lock = threading.Lock()
todo = list(range(count))
def worker():
    while True:
        with lock:
            if not todo: return
            todo.pop()
        s = socket.create_connection(("127.0.0.1", port))
        status = "reset"
        try:
            s.sendall(head)
            s.sendall(body)
        except OSError:
            pass  # refused bodies: the server stops reading and closes
        try:
            data = b""
            while b"\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk: break
                data += chunk
            if data: status = data.split(b" ")[1].decode()
            while s.recv(65536): pass
        except OSError:
            pass
        s.close()
        with lock:
            statuses[status] += 1
threads = [threading.Thread(target=worker) for _ in range(conns)]
for t in threads: t.start()
for t in threads: t.join()
print(" ".join("%s:%d" % kv for kv in sorted(statuses.items())))
PY
}

peak_reset() { echo 5 >"/proc/$svc_pid/clear_refs"; }
peak() { awk '/VmHWM/ {print $2}' "/proc/$svc_pid/status"; }

echo "$COUNT bodies of 20 MiB per phase, $CONNS connections"
printf "%-40s %10s MiB\n" "resident at start" "$(mib "$start")"
peak_reset
refused=$(phase refused)
printf "%-40s %10s MiB  (answers %s)\n" "peak, refused on /auth/login" "$(mib "$(peak)")" "$refused"
peak_reset
accepted=$(phase accepted)
printf "%-40s %10s MiB  (answers %s)\n" "peak, accepted on a guarded route" "$(mib "$(peak)")" "$accepted"
for t in 0 5 10 15 20; do
  [ "$t" -gt 0 ] && sleep 5
  now=$(rss)
  printf "%-40s %10s MiB  (%+.1f MiB)\n" "resident ${t} s after the last request" "$(mib "$now")" \
    "$(python3 -c "print(($now-$start)/1024)")"
done
echo "target: within 64 MiB of the start 20 s after the last request"
