#!/usr/bin/env python3
"""Floods of connections that hold the service's places, and the clients that
must still get through them, for the scripts in bench/places.

    places.py flood PORT CONNS ADDRS KIND
        CONNS connections from ADDRS loopback addresses (127.0.1.1, ...),
        bench/ping/slots.py's flood, each opened again when the service ends
        it; prints "open N", then every second "flood OPEN REOPENED". KIND:
          trickle    a request line, then a header line a second, never ending
                     the header
          extension  POST /api/v1/auth/login with a chunked body: a second
                     apart, one 1-byte chunk padded with about 1 KB of chunk
                     extension
          bytes      the same route and framing, 1,100 bytes of body a second
                     in one chunk

    places.py probe PORT FROM SECONDS GAP GIVEN
        From FROM, POST /ping on a new connection, one after the other for
        SECONDS, the next GAP seconds after the last one ended, each given
        GIVEN seconds in all. Prints "answered A of N (P %), over 1 s S,
        failed F (closed C, reset R, timed out T), max M ms" (answered: 200
        with status 0; any other answer counts as failed and closed).

    places.py churn PORT RATE ADDRS FIRST PROCS [tls]
        RATE new connections a second from ADDRS loopback addresses
        (127.0.FIRST.1, ...), split over PROCS processes; each sends half a
        request header (over tls: the first half of a ClientHello) and then
        nothing, and is kept open until the service closes it. Prints every
        second "churn CONNECTED OPEN ENDED FAILED PENDING TIME" (connections
        made so far, open now, closed by the service so far, connects that
        failed so far, connects under way now, the time.monotonic() of the
        line), until stopped.

    places.py slowheader PORT FROM COUNT SPREAD
        COUNT times one after the other, each on a new connection: a whole
        POST /ping header sent in 9 pieces evenly over SPREAD seconds, then
        up to 5 s for the answer. Prints "slowheader served N/COUNT" and how
        the others ended.

    places.py keepalive PORT FROM COUNT IDLE
        One kept-alive connection: POST /ping, IDLE seconds idle, the next,
        COUNT times; when the service has closed the connection meanwhile (or
        closes it as the next request goes out) it is counted, and the client
        opens a new one and goes on. Prints "keepalive answered N/COUNT closed
        while idle C", and "unanswered U" when requests got no answer in 5 s.

    places.py slowtls PORT FROM COUNT SPREAD
        COUNT times one after the other, each on a new connection: a TLS
        handshake whose client bytes go out over SPREAD seconds (the
        ClientHello in 8 pieces, 0.3 s apart at the default 2.4, the client's
        last flight at SPREAD), then POST /ping in one write and up to 5 s
        for the answer. Prints "slowtls served N/COUNT" and how the others
        ended.
"""
import json
import multiprocessing
import os
import resource
import selectors
import signal
import socket
import ssl
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
from slots import HALF, IP_BIND_ADDRESS_NO_PORT, connect, flood, framed  # noqa: E402

PING = b"POST /ping HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n"
PING_CLOSE = PING[:-2] + b"Connection: close\r\n\r\n"
LOGIN_CHUNKED = (b"POST /api/v1/auth/login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                 b"Transfer-Encoding: chunked\r\n\r\n")


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Unanswered(Exception):
    """The connection ended, or the time ran out, before a whole answer."""

    def __init__(self, how):
        super().__init__(how)
        self.how = how  # closed, reset or timeout


def read_answer(recv, deadline, settimeout):
    """Reads one answer framed by Content-Length; returns (code, body)."""
    got = b""
    while True:
        whole = framed(got)
        if whole:
            head, body = whole
            return int(head.split(b" ", 2)[1]), body, head
        left = deadline - time.monotonic()
        if left <= 0:
            raise Unanswered("timeout")
        settimeout(left)
        try:
            part = recv()
        except socket.timeout:
            raise Unanswered("timeout")
        except ConnectionResetError:
            raise Unanswered("reset")
        except (OSError, ssl.SSLError):
            raise Unanswered("closed")
        if not part:
            raise Unanswered("closed")
        got += part


def served(code, body):
    if code != 200:
        return False
    try:
        return json.loads(body).get("status") == 0
    except ValueError:
        return False


def ping_once(port, source, given):
    """One POST /ping on a new connection: (ok, how, seconds)."""
    start = time.monotonic()
    deadline = start + given
    try:
        s = connect(port, source, given)
    except socket.timeout:
        return False, "timeout", time.monotonic() - start
    except ConnectionResetError:
        return False, "reset", time.monotonic() - start
    except OSError:
        return False, "closed", time.monotonic() - start
    try:
        s.sendall(PING_CLOSE)
        code, body, _ = read_answer(lambda: s.recv(65536), deadline, s.settimeout)
        ok = served(code, body)
        return ok, "served" if ok else "closed", time.monotonic() - start
    except Unanswered as e:
        return False, e.how, time.monotonic() - start
    except socket.timeout:
        return False, "timeout", time.monotonic() - start
    except ConnectionResetError:
        return False, "reset", time.monotonic() - start
    except OSError:
        return False, "closed", time.monotonic() - start
    finally:
        s.close()


def probe(port, source, seconds, gap, given):
    end = time.monotonic() + seconds
    n = answered = slow = 0
    failed = {"closed": 0, "reset": 0, "timeout": 0}
    most = 0.0
    while time.monotonic() < end:
        ok, how, took = ping_once(port, source, given)
        n += 1
        most = max(most, took)
        if ok:
            answered += 1
            slow += took > 1
        else:
            failed[how] += 1
        time.sleep(gap)
    print("answered %d of %d (%.1f %%), over 1 s %d, failed %d (closed %d, reset %d, timed out %d), max %.0f ms"
          % (answered, n, 100.0 * answered / max(n, 1), slow, sum(failed.values()), failed["closed"],
             failed["reset"], failed["timeout"], most * 1000), flush=True)


def run_flood(port, conns, addrs, kind):
    if kind == "trickle":
        first, tick = b"POST /ping HTTP/1.1\r\nHost: bench\r\n", lambda n: b"X-Slow-%d: %d\r\n" % (n, n)
    elif kind == "extension":
        pad = b"a" * 1020
        first, tick = LOGIN_CHUNKED, lambda n: b"1;x=" + pad + b"\r\nA\r\n"
    elif kind == "bytes":
        first, tick = LOGIN_CHUNKED, lambda n: b"44c\r\n" + b"a" * 1100 + b"\r\n"
    else:
        raise SystemExit("unknown flood " + kind)
    flood(port, conns, addrs, first=first, tick=tick)


def client_hello():
    """The bytes of a ClientHello as Python's TLS client sends it."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(inc, out, server_hostname="bench")
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return ctx, inc, out, obj, out.read()


def churn_one(port, rate, sources, first, slot, counts):
    raise_nofile()
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    sel = selectors.DefaultSelector()
    connecting, open_ = set(), set()
    connected = ended = failed = attempts = 0
    start = time.monotonic()
    next_report = start
    backlog = max(1.0, rate * 0.1)
    k = 0
    while True:
        now = time.monotonic()
        due = (now - start) * rate - attempts
        if due > backlog:  # behind: drop what is more than 0.1 s late
            start = now - (attempts + backlog) / rate
            due = backlog
        for _ in range(int(due)):
            attempts += 1
            s = socket.socket()
            s.setblocking(False)
            s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            try:
                s.bind((sources[k % len(sources)], 0))
                k += 1
                err = s.connect_ex(("127.0.0.1", port))
            except OSError:
                err = -1
            if err not in (0, 115):  # EINPROGRESS
                failed += 1
                s.close()
                continue
            connecting.add(s)
            sel.register(s, selectors.EVENT_WRITE)
        for key, mask in sel.select(timeout=0.002):
            s = key.fileobj
            if s in connecting:
                connecting.discard(s)
                sel.unregister(s)
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    failed += 1
                    s.close()
                    continue
                try:
                    s.send(first)
                except OSError:
                    failed += 1
                    s.close()
                    continue
                connected += 1
                open_.add(s)
                sel.register(s, selectors.EVENT_READ)
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                if data:  # an answer (408, say): the close follows
                    continue
                ended += 1
                open_.discard(s)
                sel.unregister(s)
                s.close()
        if now >= next_report:
            next_report += 0.1
            counts[5 * slot:5 * slot + 5] = [connected, len(open_), ended, failed, len(connecting)]


def churn(port, rate, addrs, first_octet, procs, tls):
    first = client_hello()[4] if tls else HALF
    if tls:
        first = first[:len(first) // 2]
    sources = ["127.0.%d.%d" % (first_octet + n // 250, 1 + n % 250) for n in range(addrs)]
    counts = multiprocessing.Array("q", 5 * procs, lock=False)
    children = []
    for p in range(procs):
        c = multiprocessing.Process(target=churn_one, args=(port, rate / procs, sources[p::procs], first, p, counts))
        c.start()
        children.append(c)

    def stop(*_):
        for c in children:
            c.terminate()
        for c in children:
            c.join()
        sys.exit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    while True:
        time.sleep(1)
        total = [sum(counts[5 * p + i] for p in range(procs)) for i in range(5)]
        print("churn %d %d %d %d %d %.3f" % (*total, time.monotonic()), flush=True)


def print_outcomes(what, outcomes, count):
    others = " ".join("%s:%d" % kv for kv in sorted(outcomes.items()) if kv[0] != "served")
    print(("%s served %d/%d %s" % (what, outcomes.get("served", 0), count, others)).rstrip(), flush=True)


def slowheader(port, source, count, spread):
    pieces = 9
    cut = [len(PING_CLOSE) * i // pieces for i in range(pieces + 1)]
    outcomes = {}
    for _ in range(count):
        start = time.monotonic()
        how = "served"
        try:
            s = connect(port, source, 5)
        except OSError as e:
            how = "reset" if isinstance(e, ConnectionResetError) else "timeout" if isinstance(e, socket.timeout) \
                else "closed"
        else:
            try:
                for i in range(pieces):
                    time.sleep(max(0, start + spread * i / (pieces - 1) - time.monotonic()))
                    s.sendall(PING_CLOSE[cut[i]:cut[i + 1]])
                code, body, _ = read_answer(lambda: s.recv(65536), time.monotonic() + 5, s.settimeout)
                if not served(code, body):
                    how = "answered %d" % code
            except Unanswered as e:
                how = e.how
            except ConnectionResetError:
                how = "reset"
            except OSError:
                how = "closed"
            finally:
                s.close()
        outcomes[how] = outcomes.get(how, 0) + 1
    print_outcomes("slowheader", outcomes, count)


def peer_closed(s):
    """Whether the service has closed the idle connection `s`."""
    s.setblocking(False)
    try:
        return s.recv(1, socket.MSG_PEEK) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        s.setblocking(True)


def keepalive(port, source, count, idle):
    def reconnect():
        while True:
            try:
                return connect(port, source, 5)
            except OSError:
                time.sleep(0.1)

    s = reconnect()
    answered = closed = lost = 0
    for i in range(count):
        # Whether the connection has been idle since its last answer.
        idled = i > 0
        if i:
            time.sleep(idle)
            if peer_closed(s):
                closed += 1
                s.close()
                s = reconnect()
                idled = False
        while True:
            try:
                s.sendall(PING)
                code, body, head = read_answer(lambda: s.recv(65536), time.monotonic() + 5, s.settimeout)
                answered += served(code, body)
                if b"connection: close" in head.lower():
                    s.close()
                    s = reconnect()
                break
            except (Unanswered, OSError) as e:
                timed_out = isinstance(e, socket.timeout) or getattr(e, "how", "") == "timeout"
                s.close()
                s = reconnect()
                if idled and not timed_out:
                    # Closed as the request went out: it was closed while
                    # idle; the request goes again on the new connection.
                    closed += 1
                    idled = False
                    continue
                lost += 1
                break
    s.close()
    print(("keepalive answered %d/%d closed while idle %d %s"
           % (answered, count, closed, "unanswered %d" % lost if lost else "")).rstrip(), flush=True)


def slowtls(port, source, count, spread):
    outcomes = {}
    for _ in range(count):
        how = "served"
        start = time.monotonic()
        ctx, inc, out, obj, hello = client_hello()
        try:
            s = connect(port, source, 5)
        except OSError:
            outcomes["connect failed"] = outcomes.get("connect failed", 0) + 1
            continue
        deadline = start + spread + 5
        try:
            pieces = 8
            step = spread / pieces
            for i in range(pieces):
                time.sleep(max(0, start + step * i - time.monotonic()))
                s.sendall(hello[len(hello) * i // pieces:len(hello) * (i + 1) // pieces])
            while True:  # the server's flight, until the client has its last one to send
                try:
                    obj.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    pass
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Unanswered("timeout")
                s.settimeout(left)
                part = s.recv(65536)
                if not part:
                    raise Unanswered("closed in the handshake")
                inc.write(part)
            time.sleep(max(0, start + spread - time.monotonic()))
            s.sendall(out.read())
            obj.write(PING_CLOSE)
            s.sendall(out.read())

            def recv():
                while True:
                    try:
                        return obj.read(65536)
                    except ssl.SSLWantReadError:
                        part = s.recv(65536)
                        if not part:
                            return b""
                        inc.write(part)
                    except ssl.SSLZeroReturnError:
                        return b""
            code, body, _ = read_answer(recv, deadline, s.settimeout)
            if not served(code, body):
                how = "answered %d" % code
        except Unanswered as e:
            how = e.how
        except socket.timeout:
            how = "timeout"
        except ConnectionResetError:
            how = "reset"
        except (OSError, ssl.SSLError) as e:
            how = "closed (%s)" % type(e).__name__
        finally:
            s.close()
        outcomes[how] = outcomes.get(how, 0) + 1
    print_outcomes("slowtls", outcomes, count)


if __name__ == "__main__":
    raise_nofile()
    cmd, a = sys.argv[1], sys.argv[2:]
    if cmd == "flood":
        run_flood(int(a[0]), int(a[1]), int(a[2]), a[3])
    elif cmd == "probe":
        probe(int(a[0]), a[1], float(a[2]), float(a[3]), float(a[4]))
    elif cmd == "churn":
        churn(int(a[0]), float(a[1]), int(a[2]), int(a[3]), int(a[4]), len(a) > 5 and a[5] == "tls")
    elif cmd == "slowheader":
        slowheader(int(a[0]), a[1], int(a[2]), float(a[3]))
    elif cmd == "keepalive":
        keepalive(int(a[0]), a[1], int(a[2]), float(a[3]))
    elif cmd == "slowtls":
        slowtls(int(a[0]), a[1], int(a[2]), float(a[3]))
    else:
        raise SystemExit(__doc__)
