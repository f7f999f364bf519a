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
bench/places/places.py), their connections from an address (connect) and
their slowly sent bodies (SlowBodies: bench/bodyroom/flood.py,
bench/spoolroom/declare.py).
"""
import json
import resource
import selectors
import socket
import sys
import threading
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


class SlowBodies:
    """Connections that each send a body slowly: `rate` bytes a second since
    the connection opened, so that a late tick (a busy machine) does not slow
    the body down, until `size` bytes of it have gone. One that the service
    ends (answers or closes) is opened again `reopen` seconds later, or at
    once when `reopen` is 0.

    start(key) opens a connection and sends its first bytes; it returns the
    socket and how many of the body's bytes went with them, or raises
    OSError. piece(at, n) is the body's n bytes from byte `at`. why(data)
    names how the service ended a connection from the first bytes read from
    it, failed(error) why start failed; `ended` counts the names."""

    TICK = 0.1

    def __init__(self, rate, size, reopen, start, piece, why, failed):
        self.rate, self.size, self.reopen = rate, size, reopen
        self.start, self.piece, self.why, self.failed = start, piece, why, failed
        self.sel = selectors.DefaultSelector()
        self.slow = {}  # socket -> [key, body bytes sent, when opened, body bytes sent at once]
        self.ended = {}
        self.later = []  # (when, key) of connections to open again

    def count(self, why):
        self.ended[why] = self.ended.get(why, 0) + 1

    def open(self, key):
        try:
            s, at_once = self.start(key)
        except OSError as e:
            self.count(self.failed(e))
            self.later.append((time.monotonic() + max(self.reopen, self.TICK), key))
            return
        s.setblocking(False)
        self.slow[s] = [key, at_once, time.monotonic(), at_once]
        self.sel.register(s, selectors.EVENT_READ)

    def end(self, s, why):
        self.count(why)
        key = self.slow.pop(s)[0]
        self.sel.unregister(s)
        s.close()
        if self.reopen:  # not at once: a refusing service is not hammered
            self.later.append((time.monotonic() + self.reopen, key))
        else:
            self.open(key)

    def run(self, until):
        """Sends what is due on every connection, a tick at a time, until
        the time.monotonic() `until`."""
        while True:
            now = time.monotonic()
            if now >= until:
                return
            for key, _ in self.sel.select(timeout=0):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                self.end(key.fileobj, self.why(data))
            for when, key in [x for x in self.later if x[0] <= now]:
                self.later.remove((when, key))
                self.open(key)
            for s, up in list(self.slow.items()):
                _, sent, opened, at_once = up
                n = min(at_once + int(self.rate * (now - opened)) - sent, self.size - sent)
                if n <= 0:
                    continue
                try:
                    up[1] += s.send(self.piece(sent, n))
                except BlockingIOError:
                    pass  # the service reads nothing now: the next tick tries again
                except OSError:
                    self.end(s, "send failed")
            time.sleep(max(0.0, self.TICK - (time.monotonic() - now)))

    def beside(self, work):
        """Runs work() in a thread of its own, the bodies going on meanwhile."""
        t = threading.Thread(target=work)
        t.start()
        while t.is_alive():
            self.run(time.monotonic() + 0.5)
        t.join()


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


def framed(got):
    """(head, body) once `got` holds a whole answer framed by
    Content-Length (none: an empty body), else None."""
    head, sep, rest = got.partition(b"\r\n\r\n")
    if not sep:
        return None
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v)
    return (head, rest[:length]) if len(rest) >= length else None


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
