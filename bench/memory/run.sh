#!/usr/bin/env bash
# Resident memory of the service around large request bodies: 200 bodies of
# 20 MiB refused unread on an open route (/api/v1/auth/login, HTTP 413), then
# 200 accepted and parsed on a guarded route (max_body_bytes raised to 32 MiB
# for the run, and the room bodies may take in memory raised so that CONNS of
# them fit; each body a JSON array of 200k small objects), CONNS at a time.
# Prints the resident size before, at the peak, and every 5 s after the last
# request for 20 s. Target: within 64 MiB of the start 20 s after the last
# request.
#
# Then, on a service with the default room for bodies in memory (256 MiB in
# all, 64 MiB per user or address), two loads that would hold far more:
# 60 connections of one signed-in user each sending a 16 MiB body at once,
# and 4000 tokenless connections from 20 addresses each holding a 64 KiB body
# but its last byte. Target for each: the peak grows by at most the room and
# 64 MiB.
#
# Last, READERS signed-in clients (100) ask for a list of about 10 MB (the
# departments' short list over LIST_DEPTS departments) at once and take it
# at 2 KB/s, as slow readers the send rate keeps: once every answer is made
# and on its way, the resident size. Target: at most 320 MiB above the start,
# every answer 200 (they are one user's: what waits for them stays within
# the user's part of the room answers take in the upload spool, an eighth of
# half the spool, which the run raises to 16 GiB for a part of 1 GiB).
# Asserts nothing.
#
#   bench/memory/run.sh
#   COUNT=50 CONNS=8 bench/memory/run.sh
#   COUNT=0 bench/memory/run.sh      # the slow readers alone
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

COUNT=${COUNT:-200}
CONNS=${CONNS:-16}
READERS=${READERS:-100}
LIST_DEPTS=${LIST_DEPTS:-10500}

bench_need openssl curl python3
bench_build -q qvserver
bench_init memory
bench_start_services
bench_start_service memory 'Bench#Memory1' max_body_bytes=33554432 \
  http.body_memory_bytes=$(( (CONNS + 2) * 32 << 20 )) http.body_memory_share=$(( (CONNS + 2) * 32 << 20 ))
bench_login

rss() { awk '/VmRSS/ {print $2}' "/proc/$svc_pid/status"; }
mib() { python3 -c "print(f'{$1/1024:.1f}')"; }

# Warm-up: the routes used below, once each, so that start-up work is done.
curl -s -o /dev/null -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" -d '{}' "$base/api/v1/auth/login"
curl -s -o /dev/null -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
  -H "Content-Type: application/json" -d '{"usercode":"x"}' "$base/api/v1/user/validatUserCode"
sleep 2
start=$(rss)

# One phase: KIND bodies (refused: to the login; accepted: an array of small
# objects; padded: one long string) of SIZE bytes (default 20 MiB), COUNT of
# them, CONNS at a time, each on its own connection.
phase() {
  python3 - "$svc_port" "${2:-$COUNT}" "${3:-$CONNS}" "$token" "$1" "${4:-$((20 << 20))}" <<'PY'
import socket, sys, threading, collections
port, count, conns, token, kind, size = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4],
                                         sys.argv[5], int(sys.argv[6]))
if kind == "refused":
    path, auth = "/api/v1/auth/login", ""
    body = b'{"usercode":"admin","password":"' + b"a" * (size - 35) + b'"}'
elif kind == "padded":
    path, auth = "/api/v1/user/validatUserCode", "Authorization: Bearer %s\r\n" % token
    body = b'{"usercode":"x","pad":"' + b"p" * (size - 25) + b'"}'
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

if [ "$COUNT" -gt 0 ]; then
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

# The default room for bodies in memory, under loads that would take more.
kill "$svc_pid" && wait "$svc_pid" 2>/dev/null || true
bench_start_service memory_room 'Bench#Memory1'
bench_login
sleep 2
start=$(rss)
room=$((256 << 10))  # KiB
# 4000 tokenless bodies of 64 KiB, all but their last byte, from 20
# addresses, held for 3 s; prints what each connection had got by then.
hold() {
  python3 - "$svc_port" <<'PY'
import collections, resource, socket, sys, time
port = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
statuses = collections.Counter()
socks = []
head = b"POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" + b"b" * 65535
for i in range(4000):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
    s.bind(("127.0.2.%d" % (1 + i % 20), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(head)
    socks.append(s)
time.sleep(3)
for s in socks:
    s.setblocking(False)
    try:
        data = s.recv(4096)
        statuses[data.split(b" ")[1].decode() if data else "closed"] += 1
    except BlockingIOError:
        statuses["held"] += 1
    except OSError:
        statuses["reset"] += 1
for s in socks: s.close()
print(" ".join("%s:%d" % kv for kv in sorted(statuses.items())))
PY
}
printf "%-40s %10s MiB\n" "resident at start (default room)" "$(mib "$start")"
row() {  # row WHAT ANSWERS: the peak since peak_reset
  printf "%-40s %10s MiB  (+%s MiB; answers %s)\n" "peak, $1" "$(mib "$(peak)")" "$(mib $(( $(peak) - start )))" "$2"
}
peak_reset
row "60 x 16 MiB, one user" "$(phase padded 60 60 $((16 << 20)))"
sleep 3
peak_reset
row "4000 x 64 KiB held, tokenless" "$(hold)"
echo "target: each peak at most $(mib "$room") + 64 MiB above the start"
fi

# Slow readers of a large answer, on a service of its own with the default
# settings but the spool's size.
[ "$READERS" -gt 0 ] || exit 0
[ -z "$svc_pid" ] || { kill "$svc_pid" && wait "$svc_pid" 2>/dev/null || true; }
bench_start_service memory_readers 'Bench#Memory1' http.upload_spool_bytes=$((16 << 30))
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qc "
insert into department(deptcode, deptname, fatherid, description, createuserid, modifyuserid)
  select 'd' || g, '部门' || g, 0, repeat('部门的说明', 10) || g, 10000, 10000 from generate_series(1, $LIST_DEPTS) g;
analyze;" >/dev/null
bench_login
list_bytes=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
  -H "Content-Type: application/json" -d '{}' "$base/api/v1/dept/simplist" | wc -c)
sleep 2
start=$(rss)
readers=$(python3 - "$svc_port" "$token" "$READERS" "$svc_pid" <<'PY'
import socket, sys, time
port, token, n, pid = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
req = ("POST /api/v1/dept/simplist HTTP/1.1\r\nHost: x\r\nXClientType: tavrelweb\r\nAuthorization: Bearer %s\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" % token).encode()
socks = []
for i in range(n):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.sendall(req)
    s.setblocking(False)
    socks.append(s)
got = [b""] * n
start = time.time()
# 2 KB a second each, until every answer has begun (each is whole on the
# service's side by then), and 5 s on.
made = None
while time.time() - start < 120:
    for i, s in enumerate(socks):
        try:
            got[i] += s.recv(2048)
        except BlockingIOError:
            pass
    if made is None and all(b"\r\n" in g for g in got):
        made = time.time()
    if made is not None and time.time() - made >= 5:
        break
    time.sleep(1)
rss = [l.split()[1] for l in open("/proc/%s/status" % pid) if l.startswith("VmRSS")][0]
ok = sum(g.startswith(b"HTTP/1.1 200") for g in got)
print(rss, ok, int((made or time.time()) - start))
for s in socks: s.close()
PY
)
read -r rss_readers ok made <<<"$readers"
printf "%-40s %10s MiB  (+%s MiB; %s of %s answered 200, all made within %s s; the list %s bytes)\n" \
  "$READERS readers at 2 KB/s, answers made" "$(mib "$rss_readers")" "$(mib $((rss_readers - start)))" \
  "$ok" "$READERS" "$made" "$list_bytes"
echo "target: at most 320 MiB above the start ($(mib "$start") MiB), every answer 200"
