#!/usr/bin/env python3
"""Accounts that hold connections declaring large bodies and sending them
slowly, and another user's bodies sent meanwhile, for bench/bodyroom.

ACCOUNTS tokens (comma-separated) each hold CONNS connections from a loopback
address of their own (127.0.30.1, 127.0.30.2, ...), each declaring DECLARED
bytes to PATH, sending FIRST bytes of it at once (0 when not given) and then
RATE bytes a second; a connection the server answers or closes is opened
again (at once, or a second later when it sends FIRST bytes at once, so that
a refusing server is not flooded with them). Once all are open and have sent
for HOLD seconds, the other user (TOKEN, from 127.0.31.1) posts TRIES bodies
of each size in SIZES to PATH, one after the other, each on a connection of
its own, and the line "SIZE ok N of TRIES statuses {...}" says how many were
answered 200 with status 0, and how the others were answered. Last, how many
of the slow connections the server answered or closed over the run, and how.

    flood.py PORT PATH ACCOUNT_TOKENS CONNS DECLARED RATE HOLD TOKEN SIZES TRIES [FIRST]
"""
import json
import selectors
import socket
import sys
import time

(port, path, accounts, conns, declared, rate, hold, token, sizes, tries) = sys.argv[1:11]
port, conns, declared, rate, hold, tries = int(port), int(conns), int(declared), int(rate), float(hold), int(tries)
first = int(sys.argv[11]) if len(sys.argv) > 11 else 0
accounts = accounts.split(",")
sizes = [int(s) for s in sizes.split(",")]
IP_BIND_ADDRESS_NO_PORT = 24
TICK = 0.1


def head(tok, length):
    return ("POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nXClientType: tavrelweb\r\n"
            "Authorization: Bearer %s\r\nContent-Length: %d\r\n\r\n" % (path, tok, length)).encode()


def connect(addr):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind((addr, 0))
    s.connect(("127.0.0.1", port))
    return s


sel = selectors.DefaultSelector()
slow = {}  # socket -> [account, bytes of the body sent, when opened, bytes sent at once]
ended = 0
how = {}  # how the server ended them: its answer's status, or "closed"
later = []  # (when, account) of connections to open again
REOPEN = 1.0 if first else 0.0


def open_slow(a):
    # The body is JSON: an object with one long string, so that a finished
    # one would still parse.
    sent = max(8, min(first, declared - 2))
    try:
        s = connect("127.0.30.%d" % (1 + a))
        s.settimeout(30)
        s.sendall(head(accounts[a], declared) + b'{"pad":"' + b"x" * (sent - 8))
    except OSError:
        count_end("connect or first bytes failed")
        later.append((time.monotonic() + max(REOPEN, TICK), a))
        return
    s.setblocking(False)
    slow[s] = [a, sent, time.monotonic(), sent]
    sel.register(s, selectors.EVENT_READ)


def count_end(why):
    global ended
    ended += 1
    how[why] = how.get(why, 0) + 1


def drop(s, why="closed"):
    if why == "closed":
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if data.startswith(b"HTTP/"):
            why = data.split(b" ", 2)[1].decode(errors="replace")
    count_end(why)
    a = slow.pop(s)[0]
    sel.unregister(s)
    s.close()
    if REOPEN:
        later.append((time.monotonic() + REOPEN, a))
    else:
        open_slow(a)


def trickle(until):
    """Sends RATE bytes a second on every slow connection until `until`."""
    while True:
        now = time.monotonic()
        if now >= until:
            return
        for key, _ in sel.select(timeout=0):
            drop(key.fileobj)
        for when, a in [x for x in later if x[0] <= now]:
            later.remove((when, a))
            open_slow(a)
        for s in list(slow):
            # What the rate has made due since the connection opened, so that
            # a late tick (a busy machine) does not slow the body down.
            _, sent, opened, at_once = slow[s]
            n = min(at_once + int(rate * (now - opened)) - sent, declared - 2 - sent)
            if n <= 0:
                continue
            try:
                slow[s][1] += s.send(b"x" * n)
            except BlockingIOError:
                pass  # the server reads nothing now: the next tick tries again
            except OSError:
                drop(s, "send failed")
        time.sleep(max(0.0, TICK - (time.monotonic() - now)))


def read_answer(s):
    """The status and body of one answer on blocking socket s."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return 0, b""
        data += chunk
    hdr, _, rest = data.partition(b"\r\n\r\n")
    lines = hdr.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        k, _, v = line.partition(":")
        if k.strip().lower() == "content-length":
            length = int(v)
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        rest += chunk
    return status, rest[:length]


for a in range(len(accounts)):
    for _ in range(conns):
        open_slow(a)
print("open %d" % len(slow), flush=True)
trickle(time.monotonic() + hold)

import threading

results = {}


def other():
    for size in sizes:
        ok, statuses = 0, {}
        for _ in range(tries):
            body = b'{"pad":"' + b"y" * (size - 10) + b'"}'
            s = connect("127.0.31.1")
            s.settimeout(60)
            try:
                s.sendall(head(token, len(body)) + body)
                status, answer = read_answer(s)
            except OSError:
                status, answer = -1, b""
            s.close()
            code = status
            if status == 200:
                try:
                    code = "200/%s" % json.loads(answer).get("status")
                except ValueError:
                    code = "200/?"
            statuses[code] = statuses.get(code, 0) + 1
            ok += code == "200/0"
        results[size] = (ok, statuses)


t = threading.Thread(target=other)
t.start()
while t.is_alive():
    trickle(time.monotonic() + 0.5)
t.join()
for size in sizes:
    ok, statuses = results[size]
    print("%d ok %d of %d statuses %s" % (size, ok, tries, statuses), flush=True)
print("slow connections ended by the server: %d%s; open at the end: %d" % (
    ended, " (%s)" % ", ".join("%s: %d" % kv for kv in sorted(how.items())) if how else "", len(slow)), flush=True)
