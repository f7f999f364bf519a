#!/usr/bin/env bash
# Descriptors. Started under a low soft limit, the service raises it to at
# least twice its connections (as far as the hard limit allows). Started
# where the hard limit itself is low, one user's uploads that would need
# more descriptors than are left are refused at once with 503, none fails
# half-way for want of one, and /ping from another client is answered
# within a fraction of a second all the while.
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
http: {max_connections: 3000, upload_spool_dir: "$work/spool"}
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
base="http://127.0.0.1:$port"
curl -s -X POST "$base/api/v1/auth/publickey" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"], end="")' >pub.pem
cipher=$(printf '%s' "${QV_ADMIN_PASSWORD:-Admin#1234}" | openssl pkeyutl -encrypt -pubin -inkey pub.pem \
           -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0)
token=$(curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" \
          -d "{\"usercode\":\"admin\",\"password\":\"$cipher\"}" "$base/api/v1/auth/login" |
          python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["data"] if r["status"] == 0 else "")')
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
worst = 0.0
for i in range(10):
    start = time.time()
    try:
        p = socket.create_connection(("127.0.0.1", port), timeout=5)
        p.sendall(b"POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
        ok = p.recv(4096).startswith(b"HTTP/1.1 200")
        p.close()
    except OSError:
        ok = False
    worst = max(worst, time.time() - start if ok else 99)
    time.sleep(0.1)
print("refused", refused, "held", held, "other", other, "worst_ping_ms", int(worst * 1000))
PY
cat load.txt
read -r _ refused _ held _ other _ worst <<<"$(tail -1 load.txt)"
check "some uploads are held, the rest refused at once with 503 ($held held, $refused refused)" \
  $([ "${held:-0}" -gt 0 ] && [ "${refused:-0}" -gt 0 ] && [ "${other:-1}" -eq 0 ]; echo $?)
check "/ping is answered within half a second meanwhile (worst ${worst:-?} ms)" $([ "${worst:-99999}" -lt 500 ]; echo $?)
check "no descriptor ran out in the service" $(! grep -q "Too many open files" log/app.log; echo $?)
kill -TERM $pid; wait $pid; pid=""
if [ $fail -ne 0 ]; then
  echo "--- log"; grep -v '"L":"INFO"' log/app.log | tail -20
fi
exit $fail
