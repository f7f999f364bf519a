#!/usr/bin/env python3
"""Newcomers in pairs at an address's connection limit, for
bench/places/pairs.sh. Every connection comes from one loopback address
(FROM) and is one of two kinds:

  a body    POST PATH as the web client with a token (a route behind the
            session check), declaring DECLARED bytes, the first few sent
            with the header and then RATE bytes a second since it
            connected, never the last one;
  an idle   a newcomer that connects and sends nothing.

A body is judged WATCH seconds after its header went out: "served" when no
answer came and the service takes its bytes as they arrive (its side of the
connection, in /proc/net/tcp6, holds less than a second of them unread);
"503" (or whatever status it was answered with) when answered; "closed
unread" when closed without an answer; "unread" when open and unanswered
but its bytes lie unread (waiting to be accepted, say).

    pairs.py pairs PORT FROM TOKEN PATH DECLARED RATE LIMIT PAIRS GAP WATCH
        LIMIT bodies, judged; then PAIRS times, one after the other: an idle
        newcomer, and GAP seconds later a body; once the body is judged the
        idle one is closed when the service has not closed it. Served bodies
        go on to the end. Prints how the holders and the second newcomers
        were judged, how the idle ones ended, how many served bodies the
        service ended later, and the most bodies served at once.

    pairs.py crowd PORT FROM TOKENS PATH DECLARED RATE GAP WATCH INFLIGHT SECONDS STEADY
        Pairs as above without waiting for each other, from PROCS processes
        (one per token of the comma-separated TOKENS): each keeps INFLIGHT
        pairs under way, a new one as soon as one is judged. A served body is
        closed by the client just before its last byte (it would be handled
        and answered), so each is served for about DECLARED / RATE seconds.
        Prints every second "crowd SECONDS SERVED_NOW MOST TRIED OUTCOMES"
        (bodies served at that moment, the most so far, bodies judged so far
        and how), and stops once some were refused and the most has not
        grown for STEADY seconds, or after SECONDS.
"""
import errno
import multiprocessing
import os
import selectors
import signal
import socket
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
from beside import answer_of  # noqa: E402
from places import raise_nofile  # noqa: E402
from slots import IP_BIND_ADDRESS_NO_PORT  # noqa: E402

# The body is JSON, an object with one long string, so that a finished one
# would still parse.
BODY_START = b'{"pad":"'
# Past this, a body judged and not yet seen in the service's table is
# taken to be gone.
LOOK_AGAIN = 2.0


def body_head(path, token, declared):
    return ("POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nXClientType: tavrelweb\r\n"
            "Authorization: Bearer %s\r\nContent-Length: %d\r\n\r\n" % (path, token, declared)).encode()


def ipv4_hex(address):
    """An IPv4 address as /proc/net/tcp and the last word of /proc/net/tcp6
    print it."""
    return "%08X" % int.from_bytes(socket.inet_aton(address), "little")


def unread_on_service(port, source):
    """{client port: bytes the service has not read} for the connections from
    `source` to `port` that the service holds open."""
    want, out = ipv4_hex(source), {}
    for table in ("/proc/net/tcp6", "/proc/net/tcp"):
        try:
            f = open(table)
        except OSError:
            continue
        with f:
            next(f)
            for line in f:
                field = line.split()
                local, remote, state, queues = field[1], field[2], field[3], field[4]
                if state != "01" or int(local.rsplit(":", 1)[1], 16) != port:
                    continue
                addr, rport = remote.rsplit(":", 1)
                if addr[-8:] == want:
                    out[int(rport, 16)] = int(queues.split(":")[1], 16)
    return out


def close_now(s):
    """Closes with a reset: no TIME_WAIT left behind on the client's ports."""
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    except OSError:
        pass
    s.close()


class Conn:
    __slots__ = ("sock", "body", "local_port", "opened", "sent", "got", "verdict", "ended", "idle")

    def __init__(self, sock, body):
        self.sock, self.body = sock, body
        self.local_port = 0
        self.opened = 0.0       # when the header went out (a body) or it connected
        self.sent = 0           # body bytes sent
        self.got = b""
        self.verdict = None     # a body's: "served", "503", "closed unread", ...
        self.ended = None       # how the service ended it, when it did
        self.idle = None        # a body's idle newcomer of its pair


class Address:
    """Bodies and idle newcomers from one address, in one event loop."""

    TICK = 0.05

    # `retire`: a served body is closed before its last byte. `look`: how
    # often the service's table is read for the bodies to judge (a read
    # costs the more, the more connections are open).
    def __init__(self, port, source, head, declared, rate, watch, retire=False, look=0.2):
        self.port, self.source, self.head = port, source, head
        self.declared, self.rate, self.watch, self.retire, self.look = declared, rate, watch, retire, look
        self.sel = selectors.DefaultSelector()
        self.conns = set()
        self.connecting = set()
        self.judging = []        # bodies past WATCH, their verdict not yet in
        self.served = set()      # served bodies still open
        self.most = 0
        self.verdicts = {}       # how bodies were judged
        self.served_ended = {}   # how served bodies were ended later by the service
        self.retired = 0         # served bodies closed before their last byte
        self.looked = 0.0

    @staticmethod
    def count(into, key):
        into[key] = into.get(key, 0) + 1

    def open(self, body):
        s = socket.socket()
        s.setblocking(False)
        s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
        c = Conn(s, body)
        try:
            s.bind((self.source, 0))
            err = s.connect_ex(("127.0.0.1", self.port))
        except OSError as e:
            err = e.errno
        if err not in (0, errno.EINPROGRESS):
            s.close()
            c.ended = c.verdict = "connect failed"
            if body:
                self.count(self.verdicts, c.verdict)
            return c
        self.conns.add(c)
        self.connecting.add(c)
        self.sel.register(s, selectors.EVENT_WRITE, c)
        return c

    def connected(self, c):
        self.connecting.discard(c)
        self.sel.unregister(c.sock)
        err = c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if not err:
            c.local_port = c.sock.getsockname()[1]
            c.opened = time.monotonic()
            if c.body:
                try:
                    c.sock.send(self.head + BODY_START)
                    c.sent = len(BODY_START)
                except OSError:
                    err = -1
        if err:
            return self.end(c, "connect failed")
        self.sel.register(c.sock, selectors.EVENT_READ, c)

    def end(self, c, how):
        """`c` ended `how` by the service (or its connect failed)."""
        if c.ended is None:
            c.ended = how
        if c.body and c.verdict is None:
            c.verdict = how
            self.count(self.verdicts, how)
        elif c in self.served:
            self.served.discard(c)
            self.count(self.served_ended, how)
        self.drop(c)

    def drop(self, c):
        if c not in self.conns:
            return
        self.conns.discard(c)
        self.connecting.discard(c)
        try:
            self.sel.unregister(c.sock)
        except (KeyError, ValueError):
            pass
        close_now(c.sock)

    def close(self, c):
        """Closes `c` from the client's side."""
        self.served.discard(c)
        self.drop(c)

    def judge(self, now):
        """Bodies past WATCH with no answer: served when the service has been
        reading them."""
        if not self.judging or now - self.looked < self.look:
            return
        self.looked = now
        unread = unread_on_service(self.port, self.source)
        for c in self.judging[:]:
            if c.verdict is not None:
                self.judging.remove(c)
                continue
            left = unread.get(c.local_port)
            if left is None and now < c.opened + self.watch + LOOK_AGAIN:
                continue  # its close may be on its way
            self.judging.remove(c)
            if left is not None and left <= self.rate:
                c.verdict = "served"
                self.served.add(c)
                self.most = max(self.most, len(self.served))
            else:
                c.verdict = "unread"
                self.drop(c)
            self.count(self.verdicts, c.verdict)

    def step(self):
        now = time.monotonic()
        for key, mask in self.sel.select(timeout=self.TICK):
            c = key.data
            if c in self.connecting:
                self.connected(c)
                continue
            try:
                data = c.sock.recv(4096)
            except OSError:
                data = b""
            if data:
                c.got += data
                if b"\r\n" in c.got:  # the status line: the close follows
                    self.end(c, answer_of(c.got))
            else:
                self.end(c, answer_of(c.got) if c.got else "closed unread")
        now = time.monotonic()
        for c in list(self.conns):
            if not c.body or c in self.connecting:
                continue
            if c.verdict is None and c not in self.judging and now >= c.opened + self.watch:
                self.judging.append(c)
            due = len(BODY_START) + int(self.rate * (now - c.opened)) - c.sent
            room = self.declared - 1 - c.sent  # never the last byte
            if room <= 0 or due <= 0:
                if room <= 0 and self.retire and c.verdict == "served":
                    self.retired += 1
                    self.close(c)
                continue
            try:
                c.sent += c.sock.send(b"x" * min(due, room))
            except BlockingIOError:
                pass  # the service reads nothing now: the next tick tries again
            except OSError:
                self.end(c, "closed unread")
        self.judge(now)

    def run(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.step()

    def run_until(self, done, most=60.0):
        end = time.monotonic() + most
        while not done() and time.monotonic() < end:
            self.step()


def outcomes(counts):
    return ", ".join("%s %d" % kv for kv in sorted(counts.items(), key=lambda kv: (kv[0] != "served", kv[0]))) \
        or "none"


def pairs(port, source, token, path, declared, rate, limit, count, gap, watch):
    a = Address(port, source, body_head(path, token, declared), declared, rate, watch)
    holders = [a.open(True) for _ in range(limit)]
    a.run_until(lambda: all(c.verdict for c in holders))
    print("holders: %s (of %d)" % (outcomes(a.verdicts), limit), flush=True)
    a.verdicts = {}
    idle_ends = {}
    for _ in range(count):
        idle = a.open(False)
        a.run(gap)
        second = a.open(True)
        a.run_until(lambda: second.verdict is not None)
        a.count(idle_ends, idle.ended or "open (closed by the client)")
        a.close(idle)
    print("second newcomers: %s (of %d)" % (outcomes(a.verdicts), count))
    print("idle newcomers: %s" % outcomes(idle_ends))
    print("served bodies the service ended later: %s; still served at the end: %d, of them holders %d of %d"
          % (outcomes(a.served_ended), len(a.served), sum(c in a.served for c in holders), limit))
    print("most bodies served at once: %d" % a.most, flush=True)


KINDS = ("served", "503", "closed unread", "unread", "connect failed", "other")
COUNTS = 2 + len(KINDS)  # per process: served now, most, then the verdicts


def crowd_one(slot, counts, stop, port, source, token, path, declared, rate, gap, watch, inflight):
    raise_nofile()
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    a = Address(port, source, body_head(path, token, declared), declared, rate, watch, retire=True, look=0.5)
    waiting = []  # (when its body goes, the idle newcomer)
    judging = set()  # bodies not yet judged
    while not stop.value:
        now = time.monotonic()
        while len(waiting) + len(judging) < inflight:
            waiting.append((now + gap, a.open(False)))
        while waiting and waiting[0][0] <= now:
            second = a.open(True)
            second.idle = waiting.pop(0)[1]
            judging.add(second)
        a.step()
        for c in [c for c in judging if c.verdict is not None]:
            judging.discard(c)
            a.close(c.idle)
        base = COUNTS * slot
        counts[base] = len(a.served)
        counts[base + 1] = a.most
        for i, kind in enumerate(KINDS):
            counts[base + 2 + i] = a.verdicts.get(kind, 0) if kind != "other" else \
                sum(n for k, n in a.verdicts.items() if k not in KINDS)


def crowd(port, source, tokens, path, declared, rate, gap, watch, inflight, seconds, steady):
    procs = len(tokens)
    counts = multiprocessing.Array("q", COUNTS * procs, lock=False)
    stop = multiprocessing.Value("b", 0, lock=False)
    children = [multiprocessing.Process(target=crowd_one, args=(
        p, counts, stop, port, source, tokens[p], path, declared, rate, gap, watch, inflight)) for p in range(procs)]
    for c in children:
        c.start()

    def finish(*_):
        stop.value = 1
        for c in children:
            c.join(5)
            if c.is_alive():
                c.terminate()
        sys.exit(0)
    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)

    start = time.monotonic()
    most, most_at, next_print = 0, start, start + 1
    while True:
        time.sleep(0.1)
        now = time.monotonic()
        total = [sum(counts[COUNTS * p + i] for p in range(procs)) for i in range(COUNTS)]
        if total[0] > most:
            most, most_at = total[0], now
        verdicts = dict(zip(KINDS, total[2:]))
        refused = sum(n for k, n in verdicts.items() if k != "served")
        if now >= next_print:
            next_print += 1
            print("crowd %.0f %d %d %d %s" % (now - start, total[0], most, sum(total[2:]), " ".join(
                "%s:%d" % (k.replace(" ", "_"), n) for k, n in verdicts.items() if n)), flush=True)
        if now - start >= seconds or (refused and now - most_at >= steady):
            print("most %d" % most, flush=True)
            finish()


if __name__ == "__main__":
    raise_nofile()
    cmd, a = sys.argv[1], sys.argv[2:]
    if cmd == "pairs":
        pairs(int(a[0]), a[1], a[2], a[3], int(a[4]), int(a[5]), int(a[6]), int(a[7]), float(a[8]), float(a[9]))
    elif cmd == "crowd":
        crowd(int(a[0]), a[1], a[2].split(","), a[3], int(a[4]), int(a[5]), float(a[6]), float(a[7]), int(a[8]),
              float(a[9]), float(a[10]))
    else:
        raise SystemExit(__doc__)
