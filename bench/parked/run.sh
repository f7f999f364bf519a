#!/usr/bin/env bash
# Answers that wait in the spool for clients that take nothing of them.
# ACCOUNTS signed-in accounts (5), each from an address of its own, ask for
# the departments' short list (about 10 MB over LIST_DEPTS departments) on
# CONNS connections each (115) and read nothing; once every one of them is
# answered (200, its answer waiting, or 503), another user from another
# address uploads a 20 MiB file 10 times and asks for the same list 10
# times, one after the other, each read whole. Prints the answers of the
# idle connections and how long they took to come, the spool files held,
# the other user's results, and when the idle connections' files were let go
# of. Target: the other user's uploads and lists 10 of 10. Asserts nothing.
#
#   bench/parked/run.sh
#   ACCOUNTS=3 CONNS=50 bench/parked/run.sh
#   BENCH_BIN=/path/to/qvserver bench/parked/run.sh   # another build of the server
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

ACCOUNTS=${ACCOUNTS:-5}
CONNS=${CONNS:-115}
LIST_DEPTS=${LIST_DEPTS:-10500}

bench_need openssl curl python3
bench_build -q qvserver
bench_init parked
bench_start_services
bench_start_service parked 'Bench#Parked1'
psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qc "
insert into department(deptcode, deptname, fatherid, description, createuserid, modifyuserid)
  select 'd' || g, '部门' || g, 0, repeat('部门的说明', 10) || g, 10000, 10000 from generate_series(1, $LIST_DEPTS) g;
insert into sysuser(usercode, username, password, mobile, email, createuserid)
  select 'parked' || g, '用户' || g, u.password, '1391000' || g, 'p' || g || '@example.com', 10000
  from sysuser u, generate_series(0, $ACCOUNTS) g where u.usercode = 'admin';
analyze;" >/dev/null

# A token for each account (parked1..ACCOUNTS) and for the other user (parked0).
bench_login
tokens=()
for i in $(seq 0 "$ACCOUNTS"); do
  cipher=$(printf '%s' "$admin_password" | openssl pkeyutl -encrypt -pubin -inkey "$work/pub.pem" \
             -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0)
  tokens+=("$(curl -s -X POST -H "XClientType: tavrelweb" -H "Content-Type: application/json" \
    -d "{\"usercode\":\"parked$i\",\"password\":\"$cipher\"}" "$base/api/v1/auth/login" |
    python3 -c 'import json,sys; r=json.load(sys.stdin); assert r["status"]==0, r; print(r["data"])')")
done

python3 - "$svc_port" "$svc_pid" "$CONNS" "$root/bench/ping" "${tokens[@]}" <<'PY'
import collections, os, resource, socket, sys, time
port, pid, conns, helpers = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]
other, accounts = sys.argv[5], sys.argv[6:]
sys.path.insert(0, helpers)
import uploads  # the upload form of bench/ping
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

def list_request(token):
    return ("POST /api/v1/dept/simplist HTTP/1.1\r\nHost: x\r\nXClientType: tavrelweb\r\nAuthorization: Bearer %s\r\n"
            "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" % token).encode()

def spool_files():
    n = 0
    for fd in os.listdir("/proc/%s/fd" % pid):
        try:
            n += uploads.SPOOL_MARK in os.readlink("/proc/%s/fd/%s" % (pid, fd))
        except OSError:
            pass
    return n

def connect(addr):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, 24, 1)  # IP_BIND_ADDRESS_NO_PORT
    s.bind((addr, 0))
    s.connect(("127.0.0.1", port))
    return s

# The idle connections: each asks once and reads nothing; its status is
# peeked at, so what waits in its buffer stays there.
start = time.time()
idle = []
for a, token in enumerate(accounts):
    for _ in range(conns):
        s = connect("127.0.9.%d" % (1 + a))
        s.sendall(list_request(token))
        idle.append(s)
status = {}
while len(status) < len(idle) and time.time() - start < 300:
    for i, s in enumerate(idle):
        if i in status: continue
        try:
            head = s.recv(12, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        except BlockingIOError:
            continue
        except OSError:
            status[i] = "reset"; continue
        if len(head) == 12: status[i] = head[9:12].decode()
        elif not head: status[i] = "closed"
    time.sleep(0.05)
answered = time.time() - start
counts = collections.Counter(status.values())
held = spool_files()
print("%d accounts x %d connections reading nothing: %s within %.1f s; %d spool files held" % (
    len(accounts), conns, " ".join("%s:%d" % kv for kv in sorted(counts.items())), answered, held))

# The other user, from its own address.
def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(1 << 16)
        if not chunk: return None, b""
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length": length = int(v)
    while len(body) < length:
        chunk = s.recv(1 << 20)
        if not chunk: break
        body += chunk
    return int(head.split(b" ")[1]), body

up_head, file_size, up_tail = uploads.form_of_length(20 << 20)
upload_body = up_head + b"X" * file_size + up_tail
ups = collections.Counter()
t0 = time.time()
for _ in range(10):
    s = connect("127.0.9.100")
    s.settimeout(120)
    try:
        s.sendall(uploads.request_head(other, b"Content-Length: %d\r\n" % len(upload_body)) + upload_body)
        code, body = read_answer(s)
        ok = code == 200 and b'"status":0' in body.replace(b" ", b"")
        ups["200" if ok else "%s %s" % (code, body[:80])] += 1
    except OSError as e:
        ups[type(e).__name__] += 1
    s.close()
up_time = time.time() - t0
lists = collections.Counter()
sizes = set()
t0 = time.time()
for _ in range(10):
    s = connect("127.0.9.100")
    s.settimeout(120)
    try:
        s.sendall(list_request(other))
        code, body = read_answer(s)
        lists[str(code)] += 1
        sizes.add(len(body))
    except OSError as e:
        lists[type(e).__name__] += 1
    s.close()
list_time = time.time() - t0
print("the other user's 20 MiB uploads: %s (%.1f s for 10)" % (" ".join("%s:%d" % kv for kv in sorted(ups.items())), up_time))
print("the other user's lists: %s, %s bytes (%.1f s for 10)" % (" ".join("%s:%d" % kv for kv in sorted(lists.items())),
                                                               "/".join(map(str, sorted(sizes))), list_time))

# How long the idle connections hold their files.
while spool_files() > 0 and time.time() - start < 300:
    time.sleep(0.5)
print("spool files of the idle connections all let go of %.1f s after they asked (%d left)" % (
    time.time() - start, spool_files()))
for s in idle: s.close()
PY
echo "target: the other user's uploads and lists 10 of 10"
