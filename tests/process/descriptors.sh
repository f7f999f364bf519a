#!/usr/bin/env bash
# Descriptors. Started under a low soft limit, the service raises it to at
# least twice its connections (as far as the hard limit allows). Started
# where the hard limit itself is low, one user's uploads that would need
# more descriptors than are left are refused at once with 503, none fails
# half-way for want of one, and /ping from another client is answered all
# the while. Where connections need more descriptors than the engine has
# left, each waits its turn and is answered, never closed unanswered.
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
http: {max_connections: 3000, upload_spool_dir: "$work/spool", rate_window: 3600}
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

# Hard limit 1024: 460 uploads of one user from two addresses, each a socket
# and a spool file, cannot all be held beside what the rest of the service
# needs.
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
for i in range(460):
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

# Hard limit 2048: 1,000 uploads of one user, each told to go on (its spool
# file taken) or refused with 503, take the files they may; then 600 more
# connections at once, uploads and /ping, need more descriptors than the
# engine has left. Each of them waits its turn: it is answered (100 Continue,
# 503 with Retry-After, or the ping's 200), never closed unanswered.
prlimit --nofile=2048:2048 -- "$bin" >stdout.txt 2>stderr.txt &
pid=$!
qv_wait_ready $pid
check "the service starts under a hard limit of 2048" $?
token=$(sign_in)
check "signs in" $([ -n "$token" ]; echo $?)
python3 - "$port" "$token" >load2.txt 2>&1 <<'PY'
import socket, sys, threading, time
port, token = int(sys.argv[1]), sys.argv[2]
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

def open_conn(i, base, req):
    s = socket.create_connection(("127.0.0.1", port), timeout=left(), source_address=("127.0.%d.%d" % (base, 1 + i % 8), 0))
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
    s = open_conn(i, 6, upload)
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

phase()
conns = [open_conn(i, 5, upload if i % 2 else ping) for i in range(600)]
# Each stays open once answered (the pings kept alive, the refused uploads
# lingering), so that those behind them find every descriptor taken and
# wait until one comes free, rather than getting the place of one the
# script has closed.
then = {}
for s in conns:
    k = first_answer(s)
    then[k] = then.get(k, 0) + 1
for s in conns:
    s.close()
stop.set()
print("first", first)
print("then", then)
bad = sum(n for k, n in then.items() if k not in ("100", "200", "503"))
untold = sum(n for k, n in first.items() if k not in ("100", "503"))
print("held", len(held), "untold", untold, "unanswered", bad, "pings", then.get("200", 0))
PY
cat load2.txt
read -r _ held _ untold _ unanswered _ pings <<<"$(tail -1 load2.txt)"
check "uploads take the files they may (${held:-?} held)" $([ "${held:-0}" -gt 0 ]; echo $?)
check "each of the 1,000 is told to go on or refused (${untold:-?} neither)" $([ "${untold:-1}" -eq 0 ]; echo $?)
check "the 600 connections past them are each answered (${unanswered:-?} unanswered)" \
  $([ "${unanswered:-1}" -eq 0 ]; echo $?)
check "/ping is answered meanwhile (${pings:-?} of 300)" $([ "${pings:-0}" -eq 300 ]; echo $?)
check "no descriptor ran out in the service" $(! grep -q "Too many open files" log/app.log; echo $?)
kill -TERM $pid; wait $pid; pid=""
if [ $fail -ne 0 ]; then
  echo "--- log"; grep -v '"L":"INFO"' log/app.log | tail -20
fi
exit $fail
