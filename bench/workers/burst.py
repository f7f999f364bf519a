#!/usr/bin/env python3
"""One account's bursts of large list requests, and another user's probes
meanwhile, for bench/workers/run.sh.

    burst.py run PORT TOKENS PROBE_TOKEN REQUESTS EVERY PROBE_SECONDS GAP MODE [PING_FROM]
        As each of the TOKENS (comma-separated), the n-th from 127.0.40.n, at
        the same time: REQUESTS requests for /api/v1/dept/list (body {}),
        each on a connection of its own, sent one after another as fast as
        they connect. MODE "close" closes each connection as soon as its
        request is sent; MODE "read" reads each answer whole. With EVERY
        above 0 the burst starts again every EVERY seconds while the probes
        run (once otherwise).
        From 127.0.41.1, starting with the first burst: every GAP seconds for
        PROBE_SECONDS, without waiting for the earlier ones, a POST /ping and
        a POST /api/v1/role/list as PROBE_TOKEN (body {}), each on a new
        connection and given 30 s; the /ping probes from PING_FROM when
        given. A probe succeeds when answered 200 with status 0 in that time.
        Prints, per probe kind, "KIND failed F of N, over 1 s O of N, max M s"
        and the probes' times in order; for MODE "read", how the burst's
        answers came.

    burst.py settle PORT PROBE_TOKEN SECONDS
        Waits (at most SECONDS) until both probes answer within 0.2 s three
        times in a row, a second apart; prints "settled after T s" or
        "not settled after T s".
"""
import json
import os
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
from slots import connect  # noqa: E402

BURST_NET = "127.0.40."
PROBE_FROM = "127.0.41.1"
PROBE_TIMEOUT = 30.0
SLOW = 1.0


def request_bytes(path, token):
    auth = "XClientType: tavrelweb\r\nAuthorization: Bearer %s\r\n" % token if token else ""
    return ("POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n%sContent-Length: 2\r\n"
            "Connection: close\r\n\r\n{}" % (path, auth)).encode()


def exchange(port, source, path, token, timeout):
    """(ok, seconds, what): one request on a new connection, answered 200
    with status 0 within `timeout` seconds in all."""
    start = time.monotonic()
    left = lambda: max(0.001, timeout - (time.monotonic() - start))
    s = None
    got = b""
    try:
        s = connect(port, source, left())
        s.sendall(request_bytes(path, token))
        while True:
            s.settimeout(left())
            part = s.recv(65536)
            if not part:
                break
            got += part
            head, sep, rest = got.partition(b"\r\n\r\n")
            if sep:
                length = content_length(head)
                if length is not None and len(rest) >= length:
                    break
    except socket.timeout:
        return False, time.monotonic() - start, "no answer"
    except OSError as e:
        return False, time.monotonic() - start, type(e).__name__
    finally:
        if s is not None:
            s.close()
    took = time.monotonic() - start
    head, _, rest = got.partition(b"\r\n\r\n")
    if not head:
        return False, took, "closed"
    code = head.split(b" ", 2)[1].decode(errors="replace") if b" " in head else "?"
    if code != "200":
        return False, took, "HTTP " + code
    try:
        status = json.loads(rest).get("status")
    except ValueError:
        return False, took, "200 not JSON"
    return status == 0, took, "status %s" % status


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            return int(v)
    return None


class Burst:
    """The account's requests; in MODE "read", one thread per answer."""

    def __init__(self, port, tokens, requests, mode):
        self.port, self.requests, self.mode = port, requests, mode
        self.data = [request_bytes("/api/v1/dept/list", token) for token in tokens]
        self.sent = 0
        self.refused = {}
        self.answers = {}  # "200 whole", "HTTP 503", "closed after N bytes", ...
        self.last_answer = 0.0
        self.lock = threading.Lock()
        self.readers = []

    def count(self, table, what):
        with self.lock:
            table[what] = table.get(what, 0) + 1

    def fire(self, began):
        """Each account's requests, the accounts at the same time."""
        accounts = [threading.Thread(target=self.fire_one, args=(n, began)) for n in range(len(self.data))]
        for t in accounts:
            t.start()
        for t in accounts:
            t.join()

    def fire_one(self, n, began):
        for _ in range(self.requests):
            try:
                s = connect(self.port, BURST_NET + str(n + 1), 10)
                s.sendall(self.data[n])
            except OSError as e:
                self.count(self.refused, type(e).__name__)
                continue
            with self.lock:
                self.sent += 1
            if self.mode == "close":
                s.close()
            else:
                t = threading.Thread(target=self.read, args=(s, began), daemon=True)
                t.start()
                with self.lock:
                    self.readers.append(t)

    def read(self, s, began):
        buf = bytearray(1 << 20)
        view = memoryview(buf)
        head = b""
        body = 0
        small = b""  # the body of a short answer (a refusal, a failure), to read its status
        length = None
        what = None
        try:
            s.settimeout(300)
            while True:
                n = s.recv_into(view)
                if n == 0:
                    break
                if length is None:
                    head += bytes(view[:n])
                    h, sep, rest = head.partition(b"\r\n\r\n")
                    if not sep:
                        continue
                    code = h.split(b" ", 2)[1].decode(errors="replace")
                    if code != "200":
                        what = "HTTP " + code
                        break
                    length = content_length(h) or 0
                    body = len(rest)
                    small = rest
                else:
                    body += n
                    if length <= 1 << 20:
                        small += bytes(view[:n])
                if length is not None and body >= length:
                    if length > 1 << 20:
                        what = "200 whole (%.1f MB)" % (length / 1e6)
                    else:
                        try:
                            what = "200 status %s" % json.loads(small[:length]).get("status")
                        except ValueError:
                            what = "200 not JSON"
                    break
        except OSError as e:
            what = type(e).__name__
        finally:
            s.close()
        if what is None:
            what = "closed after %d body bytes" % body
        self.count(self.answers, what)
        with self.lock:
            self.last_answer = max(self.last_answer, time.monotonic() - began)


def run(port, tokens, probe_token, requests, every, probe_seconds, gap, mode, ping_from=PROBE_FROM):
    burst = Burst(port, tokens.split(","), requests, mode)
    results = {"ping": [], "role/list": []}
    lock = threading.Lock()

    def probe(kind, path, tok, at):
        ok, took, what = exchange(port, ping_from if kind == "ping" else PROBE_FROM, path, tok, PROBE_TIMEOUT)
        with lock:
            results[kind].append((at, ok, took, what))

    began = time.monotonic()
    bursts = []

    def bursts_loop():
        n = 0
        while True:
            bursts.append(time.monotonic() - began)
            burst.fire(began)
            n += 1
            if every <= 0:
                return
            nxt = began + n * every
            if nxt >= began + probe_seconds:
                return
            time.sleep(max(0.0, nxt - time.monotonic()))

    firing = threading.Thread(target=bursts_loop, daemon=True)
    firing.start()
    probes = []
    k = 0
    while k * gap < probe_seconds - 1e-9:
        time.sleep(max(0.0, began + k * gap - time.monotonic()))
        for kind, path, tok in (("ping", "/ping", ""), ("role/list", "/api/v1/role/list", probe_token)):
            t = threading.Thread(target=probe, args=(kind, path, tok, k * gap), daemon=True)
            t.start()
            probes.append(t)
        k += 1
    for t in probes:
        t.join()
    firing.join()
    print("bursts started at %s s; requests sent %d%s" % (
        ", ".join("%.1f" % b for b in bursts), burst.sent,
        "; not sent: %s" % burst.refused if burst.refused else ""), flush=True)
    for kind in ("ping", "role/list"):
        rows = sorted(results[kind])
        n = len(rows)
        failed = [r for r in rows if not r[1]]
        slow = [r for r in rows if r[2] > SLOW]
        print("  %-9s failed %d of %d, over 1 s %d of %d, max %.1f s   (target: failed 0, over 1 s at most %d)" % (
            kind, len(failed), n, len(slow), n, max(r[2] for r in rows), n // 10), flush=True)
        reasons = {}
        for r in failed:
            reasons[r[3]] = reasons.get(r[3], 0) + 1
        times = " ".join("%.1f%s" % (r[2], "" if r[1] else "!") for r in rows)
        print("    times in s (! failed%s): %s" % (
            ": " + ", ".join("%s %d" % kv for kv in sorted(reasons.items())) if reasons else "", times), flush=True)
    if mode == "read":
        for t in burst.readers:
            t.join()
        print("  the burst's answers: %s; the last after %.1f s" % (
            ", ".join("%s: %d" % kv for kv in sorted(burst.answers.items())), burst.last_answer), flush=True)


def settle(port, probe_token, seconds):
    began = time.monotonic()
    quick = 0
    while time.monotonic() - began < seconds:
        t0 = time.monotonic()
        a = exchange(port, PROBE_FROM, "/ping", "", 30)
        b = exchange(port, PROBE_FROM, "/api/v1/role/list", probe_token, 30)
        quick = quick + 1 if a[0] and b[0] and a[1] < 0.2 and b[1] < 0.2 else 0
        if quick == 3:
            print("settled after %.0f s" % (time.monotonic() - began), flush=True)
            return
        time.sleep(max(0.0, 1 - (time.monotonic() - t0)))
    print("not settled after %.0f s" % (time.monotonic() - began), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "run":
        port, tokens, probe_token, requests, every, probe_seconds, gap, mode = sys.argv[2:10]
        run(int(port), tokens, probe_token, int(requests), float(every), float(probe_seconds), float(gap), mode,
            *sys.argv[10:11])
    else:
        port, probe_token, seconds = sys.argv[2:5]
        settle(int(port), probe_token, float(seconds))
