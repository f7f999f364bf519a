#!/usr/bin/env bash
# Descriptors. Started under a low soft limit, the service raises it to at
# least twice its connections (as far as the hard limit allows). Started
# where the hard limit itself is low, the connection limit in force is what
# the descriptors allow, and the log says so; one user's uploads that would
# need more descriptors than are left are refused at once with 503, none
# fails half-way for want of one, and /ping from another client is answered
# all the while, however many connections trickle their headers: past the
# limit in force, a newcomer takes the place of one that waits.
set -uo pipefail
bin=$(realpath "$1")
# shellcheck source=../lib/service.sh
. "$(dirname "$(realpath "$0")")/../lib/service.sh"
pid=""
qv_cleanup() { [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; }
qv_begin fds
port=$(qv_free_port)
qv_write_config test info
mkdir -p spool
cat >>config.yaml <<YAML
http: {max_connections: 3000, upload_spool_dir: "$work/spool", rate_window: 3600, header_timeout: 3600}
YAML

# The soft limit, then the hard one, of the process's open files.
limits() { awk '/^Max open files/ {print $4, $5}' "/proc/$1/limits"; }

hard=$(ulimit -Hn)
prlimit --nofile=1024:"$hard" -- "$bin" >stdout.txt 2>stderr.txt &
pid=$!
qv_wait_ready $pid
check "the service starts under a soft limit of 1024" $?
read -r soft _ <<<"$(limits $pid)"
want=$((2 * 3000))
[ "$hard" -lt "$want" ] && want=$hard
check "its soft limit is raised to at least twice its connections ($soft, hard $hard)" \
  $([ "$soft" -ge "$want" ]; echo $?)
kill -TERM $pid; wait $pid; pid=""

# Hard limit 1024: 380 uploads of one user from two addresses, each a socket
# and a spool file, cannot all be held beside what the rest of the service
# needs (they stay within the 384 connections it allows).
prlimit --nofile=1024:1024 -- "$bin" >stdout.txt 2>stderr.txt &
pid=$!
qv_wait_ready $pid
check "the service starts under a hard limit of 1024" $?
# Signs in as the administrator; the token, or "".
sign_in() {
  local base="http://127.0.0.1:$port" cipher
  curl -s -X POST "$base/api/v1/auth/publickey" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["data"], end="")' >pub.pem
  cipher=$(printf '%s' "${QV_ADMIN_PASSWORD:-Admin#1234}" | openssl pkeyutl -encrypt -pubin -inkey pub.pem \
             -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0)
  curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" \
    -d "{\"usercode\":\"admin\",\"password\":\"$cipher\"}" "$base/api/v1/auth/login" |
    python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["data"] if r["status"] == 0 else "")'
}
token=$(sign_in)
check "signs in" $([ -n "$token" ]; echo $?)

python3 - "$port" "$token" >load.txt 2>&1 <<'PY'
import socket, sys, time
port, token = int(sys.argv[1]), sys.argv[2]
head = ("POST /api/v1/file/receive HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nXClientType: tavrelweb\r\n"
        "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n--b\r\n" % token).encode()
conns = []
for i in range(380):
    s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.7.%d" % (1 + i % 2), 0))
    s.sendall(head)
    conns.append(s)
time.sleep(1.5)
refused = held = other = 0
for s in conns:
    s.setblocking(False)
    try:
        got = s.recv(4096)
        if got.startswith(b"HTTP/1.1 503"): refused += 1
        else: other += 1
    except BlockingIOError:
        held += 1
    except OSError:
        other += 1
# The uploads keep their places (no body rate is measured over a window
# this test reaches): a ping answered only once one of them went would
# never be.
answered = 0
until = time.time() + 60  # only a hang reaches it
for i in range(10):
    try:
        p = socket.create_connection(("127.0.0.1", port), timeout=max(0.1, until - time.time()))
        p.sendall(b"POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
        answered += p.recv(4096).startswith(b"HTTP/1.1 200")
        p.close()
    except OSError:
        pass
print("refused", refused, "held", held, "other", other, "pings", answered)
PY
cat load.txt
read -r _ refused _ held _ other _ pings <<<"$(tail -1 load.txt)"
check "some uploads are held, the rest refused at once with 503 ($held held, $refused refused)" \
  $([ "${held:-0}" -gt 0 ] && [ "${refused:-0}" -gt 0 ] && [ "${other:-1}" -eq 0 ]; echo $?)
check "/ping is answered meanwhile (${pings:-?} of 10)" $([ "${pings:-0}" -eq 10 ]; echo $?)
check "no descriptor ran out in the service" $(! grep -q "Too many open files" log/app.log; echo $?)
kill -TERM $pid; wait $pid; pid=""

# Hard limit 2048, and the default max_connections (10,000): at that limit
# the descriptors would run out first, and accepting would pause where a
# newcomer should take a place. The limit in force is what the descriptors
# allow, logged. 1,000 uploads of one user, each told to go on (its spool
# file taken) or refused with 503, take the files they may; then 2,000
# connections send half a header each and wait, and /ping from another
# address is answered 100 times meanwhile, each on a new connection: past
# the limit in force, each newcomer takes the place of one that waits.
sed -i 's/max_connections: 3000, //' config.yaml
prlimit --nofile=2048:2048 -- "$bin" >stdout.txt 2>stderr.txt &
pid=$!
qv_wait_ready $pid
check "the service starts under a hard limit of 2048" $?
in_force=$(grep '"M":"http max_connections lowered to what the open-file limit allows"' log/app.log | tail -1 |
  python3 -c 'import json,sys; l=json.loads(sys.stdin.read()); print(l["max_connections"], l["in_force"])')
check "the log says the limit in force (${in_force:-none}: of 10000, 896)" $([ "$in_force" = "10000 896" ]; echo $?)
token=$(sign_in)
check "signs in" $([ -n "$token" ]; echo $?)
python3 - "$port" "$token" >load2.txt 2>&1 <<'PY'
import resource, socket, sys, threading, time
port, token = int(sys.argv[1]), sys.argv[2]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
upload = ("POST /api/v1/file/receive HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nXClientType: tavrelweb\r\n"
          "Expect: 100-continue\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 100000\r\n\r\n"
          % token).encode()
ping = b"POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
WAIT = 120  # for each phase; only a hang reaches it
# Each phase's connections share one bound: a fault that leaves many of
# them unanswered fails in minutes, not in minutes for each.
until = [0.0]
def phase():
    until[0] = time.time() + WAIT
def left():
    return max(0.1, until[0] - time.time())

def open_conn(addr, req):
    s = socket.create_connection(("127.0.0.1", port), timeout=left(), source_address=(addr, 0))
    s.sendall(req)
    return s

# What a connection was answered first: "100", "503" (with Retry-After),
# "200", or how it ended without an answer.
def first_answer(s):
    got = b""
    try:
        while b"\r\n\r\n" not in got:
            s.settimeout(left())
            part = s.recv(4096)
            if not part:
                return "closed"
            got += part
    except socket.timeout:
        return "no answer"
    except OSError as e:
        return type(e).__name__
    status = got[9:12].decode()
    if status == "503" and b"\r\nretry-after:" not in got.lower():
        return "503 without Retry-After"
    return status

held, first = [], {}
phase()
for i in range(1000):
    s = open_conn("127.0.6.%d" % (1 + i % 8), upload)
    k = first_answer(s)
    first[k] = first.get(k, 0) + 1
    if k == "100":
        held.append(s)
    else:
        s.close()

# The held uploads send their bodies a little above the body rate (1,024
# bytes a second), so that they keep their files for the rest of the test.
stop = threading.Event()
def trickle():
    piece = b"u" * 1200
    while not stop.wait(1):
        for s in held:
            try:
                s.send(piece, socket.MSG_DONTWAIT)
            except OSError:
                pass
threading.Thread(target=trickle, daemon=True).start()

# 2,000 half headers from eight addresses, kept open; then the pings.
phase()
slow = [open_conn("127.0.5.%d" % (1 + i % 8), b"POST /ping HTTP/1.1\r\nHost: x\r\n") for i in range(2000)]
pings = {}
for i in range(100):
    s = open_conn("127.0.9.1", ping)
    k = first_answer(s)
    pings[k] = pings.get(k, 0) + 1
    s.close()
stop.set()
print("first", first)
print("pings", pings)
untold = sum(n for k, n in first.items() if k not in ("100", "503"))
print("held", len(held), "untold", untold, "pings", pings.get("200", 0))
PY
cat load2.txt
read -r _ held _ untold _ pings <<<"$(tail -1 load2.txt)"
check "uploads take the files they may (${held:-?} held)" $([ "${held:-0}" -gt 0 ]; echo $?)
check "each of the 1,000 is told to go on or refused (${untold:-?} neither)" $([ "${untold:-1}" -eq 0 ]; echo $?)
check "/ping is answered beside 2,000 half headers (${pings:-?} of 100)" $([ "${pings:-0}" -eq 100 ]; echo $?)
check "no descriptor ran out in the service" $(! grep -q "Too many open files" log/app.log; echo $?)
kill -TERM $pid; wait $pid; pid=""
if [ $fail -ne 0 ]; then
  echo "--- log"; grep -v '"L":"INFO"' log/app.log | tail -20
fi
exit $fail
