#!/usr/bin/env python3
"""Connection places under a flood, for bench/ping/slots.sh.

    slots.py flood PORT CONNS ADDRS
        CONNS connections from ADDRS loopback addresses (127.0.1.1, ...,
        CONNS / ADDRS from each) that each send half a request header and
        then one byte of it a second, never ending it. A connection the
        server closes (its 408, or its place given to another) is opened
        again at once. Prints "open N" once all are open, then every second
        "flood OPEN REOPENED" (open now, opened again so far), until stopped.
        bench/ping/trickle.py runs the same flood with whole header lines.

    slots.py probe PORT FROM COUNT GAP LOGIN_BODY
        From address FROM, COUNT times GAP seconds apart: POST /ping, then
        POST /api/v1/auth/login with LOGIN_BODY, each on a new connection and
        given 10 s. Prints one line per request ("ping 1 ok 3.2 ms"), then
        "ping OK/COUNT" and "login OK/COUNT".

Other benchmarks' clients take their flood from here (bench/ping/trickle.py,
bench/places/places.py) and their connections from an address (connect).
"""
import json
import resource
import selectors
import socket
import sys
import time

IP_BIND_ADDRESS_NO_PORT = 24
HALF = b"POST /ping HTTP/1.1\r\nHost: bench\r\nX-Slow: "


def connect(port, source, timeout=None):
    """A connection to the service on `port` from loopback address `source`;
    `timeout` seconds for the connect and for each later call on it."""
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind((source, 0))
    s.settimeout(timeout)
    s.connect(("127.0.0.1", port))
    return s


def flood(port, conns, addrs, first=HALF, tick=lambda n: b"x", report=True):
    """Opens the connections, each sending `first`, then every second
    tick(n) for the n-th second, until stopped."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sel = selectors.DefaultSelector()
    socks = {}  # socket -> index
    reopened = 0

    def address(i):
        n = i % addrs
        return "127.0.%d.%d" % (1 + n // 250, 1 + n % 250)

    def open_one(i):
        s = socket.socket()
        s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        s.bind((address(i), 0))
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(first)
        except OSError:
            s.close()
            return False
        s.setblocking(False)
        socks[s] = i
        sel.register(s, selectors.EVENT_READ)
        return True

    def drop(s):
        sel.unregister(s)
        del socks[s]
        s.close()

    def reopen(s):
        nonlocal reopened
        i = socks[s]
        drop(s)
        if open_one(i):
            reopened += 1
        else:
            pending.append(i)

    pending = []
    for i in range(conns):
        while not open_one(i):
            time.sleep(0.01)
    print("open %d" % len(socks), flush=True)

    second = 0
    next_tick = time.monotonic() + 1
    while True:
        timeout = max(0, next_tick - time.monotonic())
        for key, _ in sel.select(timeout):
            s = key.fileobj
            if s not in socks:
                continue
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data or b"HTTP/1.1 408" in data:  # ended, or about to be
                reopen(s)
        if time.monotonic() >= next_tick:
            next_tick += 1
            second += 1
            for i in pending[:]:
                if open_one(i):
                    pending.remove(i)
                    reopened += 1
            for s in list(socks):
                try:
                    s.send(tick(second))
                except OSError:
                    reopen(s)
            if report:
                print("flood %d %d" % (len(socks), reopened), flush=True)


def request(port, source, path, body, headers):
    start = time.monotonic()
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind((source, 0))
    s.settimeout(10)
    try:
        s.connect(("127.0.0.1", port))
        head = "POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n%sContent-Length: %d\r\n" \
               "Connection: close\r\n\r\n" % (path, "".join("%s: %s\r\n" % h for h in headers), len(body))
        s.sendall(head.encode() + body.encode())
        got = b""
        while True:
            part = s.recv(65536)
            if not part:
                break
            got += part
    except OSError as e:
        return False, "%s after %.1f ms" % (type(e).__name__, (time.monotonic() - start) * 1000)
    finally:
        s.close()
    ms = (time.monotonic() - start) * 1000
    head, _, rest = got.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200"):
        return False, "%r after %.1f ms" % (head[:40], ms)
    try:
        ok = json.loads(rest).get("status") == 0
    except ValueError:
        ok = False
    return ok, "%.1f ms" % ms


def probe(port, source, count, gap, login_body):
    ok = {"ping": 0, "login": 0}
    for n in range(1, count + 1):
        for what, path, body, headers in (("ping", "/ping", "", []),
                                          ("login", "/api/v1/auth/login", login_body, [("XClientType", "tavrelweb")])):
            good, said = request(port, source, path, body, headers)
            ok[what] += good
            print("%s %d %s %s" % (what, n, "ok" if good else "FAILED", said), flush=True)
        time.sleep(gap)
    print("ping %d/%d" % (ok["ping"], count))
    print("login %d/%d" % (ok["login"], count))


if __name__ == "__main__":
    if sys.argv[1] == "flood":
        flood(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        probe(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
