#!/usr/bin/env python3
"""Accounts that hold connections declaring large bodies and sending them
slowly, and another user's bodies sent meanwhile, for bench/bodyroom.

ACCOUNTS tokens (comma-separated) each hold CONNS connections from a loopback
address of their own (127.0.30.1, 127.0.30.2, ...), each declaring DECLARED
bytes to PATH and sending RATE bytes a second of it; a connection the server
answers or closes is opened again. Once all are open and have sent for HOLD
seconds, the other user (TOKEN, from 127.0.31.1) posts TRIES bodies of each
size in SIZES to PATH, one after the other, each on a connection of its own,
and the line "SIZE ok N of TRIES statuses {...}" says how many were answered
200 with status 0, and how the others were answered. Last, how many of the
slow connections the server answered or closed over the run.

    flood.py PORT PATH ACCOUNT_TOKENS CONNS DECLARED RATE HOLD TOKEN SIZES TRIES
"""
import json
import selectors
import socket
import sys
import time

(port, path, accounts, conns, declared, rate, hold, token, sizes, tries) = sys.argv[1:11]
port, conns, declared, rate, hold, tries = int(port), int(conns), int(declared), int(rate), float(hold), int(tries)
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
slow = {}  # socket -> [account, bytes of the body sent]
ended = 0


def open_slow(a):
    s = connect("127.0.30.%d" % (1 + a))
    # The body is JSON: an object with one long string, so that a finished
    # one would still parse.
    s.sendall(head(accounts[a], declared) + b'{"pad":"')
    s.setblocking(False)
    slow[s] = [a, 8]
    sel.register(s, selectors.EVENT_READ)


def drop(s):
    global ended
    ended += 1
    a = slow.pop(s)[0]
    sel.unregister(s)
    s.close()
    open_slow(a)


def trickle(until):
    """Sends RATE bytes a second on every slow connection until `until`."""
    per_tick = max(1, int(rate * TICK))
    while True:
        now = time.monotonic()
        if now >= until:
            return
        for key, _ in sel.select(timeout=0):
            drop(key.fileobj)
        for s in list(slow):
            left = declared - 2 - slow[s][1]
            n = min(per_tick, left)
            if n <= 0:
                continue
            try:
                s.send(b"x" * n)
                slow[s][1] += n
            except OSError:
                drop(s)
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
print("slow connections ended by the server: %d; open at the end: %d" % (ended, len(slow)), flush=True)
