#!/usr/bin/env python3
"""An office behind one address, for bench/office/run.sh: browsers loading
the web client, and sign-ins at once, all from one client address.

    office.py page PORT FROM BROWSERS CONNS LOGIN_BODY PREFIX RETRY
        BROWSERS browsers at once from address FROM (each opens its first
        connection, then all send their first request together), the n-th signing in as
        PREFIXn (LOGIN_BODY, a login's JSON, with that usercode), each over
        CONNS kept-alive connections of its own, as a browser does: GET /
        (the entry page); then every /static/ file the page names in src= or
        href=, and the modules those scripts import (statically or
        dynamically), CONNS at a time; then POST /api/v1/auth/login; then
        POST /api/v1/user/userInfo and POST /api/v1/land/get with the token,
        at once. A browser's connections open as its file fetches begin
        (its first with GET /). A kept-alive connection the service closed
        while idle after a request is opened again (as a browser does); a
        request the service closes or resets (its connection closed before
        its first request: "closed unread"), or answers otherwise than 200
        (and, for the API, status 0), has failed. Each request is given GIVEN (30) seconds. A page is whole
        when every one of its requests succeeded. With RETRY 1, a failed
        request is sent once more on a new connection, and the pages whole
        so are counted apart. Prints the pages whole, the file fetches, the
        sign-ins and the API requests that failed and how, and the slowest
        page.

    office.py signins PORT FROM COUNT LOGIN_BODY PREFIX
        COUNT sign-ins from FROM, the n-th as PREFIXn, each on a connection of
        its own: all connect, then all send at once (Connection: close).
        Prints how many succeeded (200, status 0), how the others were
        answered (a status, reset, closed unread, timeout), the slowest that
        succeeded and the last answer.
"""
import json
import os
import re
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "places"))
from places import Unanswered, peer_closed, raise_nofile, read_answer  # noqa: E402
from slots import connect  # noqa: E402

GIVEN = 30.0
PAGE_FILES = re.compile(r'(?:src|href)="(/static/[^"]+)"')
IMPORTS = re.compile(r'''(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)['"](\.{1,2}/[^'"]+)['"]''')


def get(path, port):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: qvbench-office\r\nAccept: */*\r\n"
            "Accept-Language: zh-CN\r\n\r\n" % (path, port)).encode()


def post(path, port, body, token="", close=False):
    auth = "Authorization: Bearer %s\r\n" % token if token else ""
    return ("POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: qvbench-office\r\nContent-Type: application/json\r\n"
            "XClientType: tavrelweb\r\n%s%sContent-Length: %d\r\n\r\n%s"
            % (path, port, auth, "Connection: close\r\n" if close else "", len(body.encode()), body)).encode()


def login_of(login_body, usercode):
    body = json.loads(login_body)
    body["usercode"] = usercode
    return json.dumps(body)


def status_of(body):
    try:
        return json.loads(body).get("status")
    except ValueError:
        return "not JSON"


def how_failed(e):
    """How a connect or a request failed: reset, closed, timeout, refused."""
    if isinstance(e, Unanswered):
        return e.how
    if isinstance(e, ConnectionResetError):
        return "reset"
    if isinstance(e, ConnectionRefusedError):
        return "refused"
    if isinstance(e, TimeoutError):
        return "timeout"
    return "closed"


class Conn:
    """A browser's kept-alive connection: opened ahead of its first request
    (open) or with it, and again when the service closed it while idle
    after a request. `open_now` and `most_open` count those of all browsers
    open at once."""

    lock = threading.Lock()
    open_now = most_open = 0

    @classmethod
    def counted(cls, step):
        with cls.lock:
            cls.open_now += step
            cls.most_open = max(cls.most_open, cls.open_now)

    def __init__(self, port, source):
        self.port, self.source, self.s = port, source, None
        self.opened = 0
        self.used = False
        self.broken = None  # how the open ahead failed, for the first request

    def open(self):
        try:
            self.s = connect(self.port, self.source, GIVEN)
            self.opened += 1
            self.counted(1)
            self.used = False
        except OSError as e:
            self.broken = how_failed(e)

    def close(self):
        if self.s is not None:
            self.s.close()
            self.s = None
            self.counted(-1)

    def request(self, data):
        """(code, body) of one request, or raises Unanswered."""
        if self.broken:
            how, self.broken = self.broken, None
            raise Unanswered("connect " + how)
        if self.s is not None and peer_closed(self.s):
            self.close()
            if not self.used:
                raise Unanswered("closed unread")
        try:
            if self.s is None:
                self.s = connect(self.port, self.source, GIVEN)
                self.opened += 1
                self.counted(1)
            self.used = True
            self.s.sendall(data)
            code, body, head = read_answer(lambda: self.s.recv(65536), time.monotonic() + GIVEN, self.s.settimeout)
        except (Unanswered, OSError) as e:
            self.close()
            raise Unanswered(how_failed(e))
        if b"connection: close" in head.lower():
            self.close()
        return code, body


class Browser:
    def __init__(self, port, source, conns, login, retry):
        self.port, self.login, self.retry = port, login, retry
        self.conns = [Conn(port, source) for _ in range(conns)]
        self.files = []  # (path, first try "ok" or how it failed, the retry's)
        self.signin = None  # (first, retry)
        self.api = []  # (path, first, retry)
        self.took = 0.0
        self.queue, self.seen, self.busy = [], set(), 0
        self.cv = threading.Condition()

    def one(self, conn, data, api=False):
        """"ok" and the answer's body, or how the request failed."""
        try:
            code, body = conn.request(data)
        except Unanswered as e:
            return e.how, b""
        if code != 200:
            return "HTTP %d" % code, body
        if api and status_of(body) != 0:
            return "status %s" % status_of(body), body
        return "ok", body

    def call(self, conn, data, api=False):
        """(first, retry, body): the request, and once more when it failed
        and RETRY is set ("" when not sent again)."""
        first, body = self.one(conn, data, api)
        if first == "ok" or not self.retry:
            return first, "", body
        again, body = self.one(conn, data, api)
        return first, again, body

    def add(self, paths):
        with self.cv:
            for p in paths:
                if p not in self.seen:
                    self.seen.add(p)
                    self.queue.append(p)
            self.cv.notify_all()

    def fetcher(self, conn):
        if conn.s is None:
            conn.open()
        while True:
            with self.cv:
                while not self.queue and self.busy:
                    self.cv.wait()
                if not self.queue:
                    self.cv.notify_all()
                    return
                path = self.queue.pop(0)
                self.busy += 1
            first, again, body = self.call(conn, get(path, self.port))
            with self.cv:
                self.files.append((path, first, again))
            if "ok" in (first, again) and path.endswith(".js"):
                self.add(urllib.parse.urljoin(path, m) for m in IMPORTS.findall(body.decode(errors="replace")))
            with self.cv:
                self.busy -= 1
                self.cv.notify_all()

    def run(self, gate):
        self.conns[0].open()
        try:
            gate.wait()
        except threading.BrokenBarrierError:
            pass
        began = time.monotonic()
        first, again, page = self.call(self.conns[0], get("/", self.port))
        self.files.append(("/", first, again))
        if "ok" in (first, again):
            self.add(PAGE_FILES.findall(page.decode(errors="replace")))
            fetchers = [threading.Thread(target=self.fetcher, args=(c,)) for c in self.conns]
            for t in fetchers:
                t.start()
            for t in fetchers:
                t.join()
            first, again, body = self.call(self.conns[0], post("/api/v1/auth/login", self.port, self.login), True)
            self.signin = (first, again)
            if "ok" in (first, again):
                token = json.loads(body)["data"]

                def api(conn, path):
                    f, a, _ = self.call(conn, post(path, self.port, "{}", token), True)
                    with self.cv:
                        self.api.append((path, f, a))
                calls = [threading.Thread(target=api, args=(self.conns[i % len(self.conns)], path))
                         for i, path in enumerate(("/api/v1/user/userInfo", "/api/v1/land/get"))]
                for t in calls:
                    t.start()
                for t in calls:
                    t.join()
        self.took = time.monotonic() - began
        for c in self.conns:
            c.close()

    def requests(self):
        return self.files + ([("login",) + self.signin] if self.signin else []) + self.api

    def whole(self, retried):
        """Whether every request succeeded (at its retry, when `retried`),
        the sign-in and the API requests made."""
        done = self.signin is not None and len(self.api) == 2
        return done and all(r[1] == "ok" or (retried and r[2] == "ok") for r in self.requests())


def tally(rows, retried=False):
    """The failures among (path, first, retry) rows and how, as "N (how n, ...)"."""
    hows = {}
    for r in rows:
        how = r[2] if retried else r[1]
        if r[1] != "ok" and (not retried or how != "ok"):
            hows[how or "not retried"] = hows.get(how or "not retried", 0) + 1
    return "%d%s" % (sum(hows.values()), " (%s)" % ", ".join("%s %d" % kv for kv in sorted(hows.items()))
                     if hows else "")


def page(port, source, browsers, conns, login_body, prefix, retry):
    raise_nofile()
    people = [Browser(port, source, conns, login_of(login_body, "%s%d" % (prefix, n + 1)), retry)
              for n in range(browsers)]
    gate = threading.Barrier(browsers, timeout=120)  # the first requests go together
    threads = [threading.Thread(target=b.run, args=(gate,)) for b in people]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    files = [f for b in people for f in b.files]
    signins = [("login",) + b.signin for b in people if b.signin]
    api = [a for b in people for a in b.api]
    whole = [b for b in people if b.whole(False)]
    print("pages whole %d of %d; slowest page %.2f s (of the whole ones: %s)" % (
        len(whole), browsers, max(b.took for b in people),
        "%.2f s" % max(b.took for b in whole) if whole else "none"), flush=True)
    print("file fetches failed %s of %d (%d files a page); sign-ins failed %s of %d; API requests failed %s of %d"
          % (tally(files), len(files), max(len(b.files) for b in people), tally(signins), len(signins), tally(api),
             len(api)), flush=True)
    print("connections opened: %d (%d a browser at most), at most %d open at once" % (
        sum(c.opened for b in people for c in b.conns), max(sum(c.opened for c in b.conns) for b in people),
        Conn.most_open), flush=True)
    if retry:
        print("with one retry: pages whole %d of %d; still failed: file fetches %s, sign-ins %s, API requests %s"
              % (sum(b.whole(True) for b in people), browsers, tally(files, True), tally(signins, True),
                 tally(api, True)), flush=True)


def signins(port, source, count, login_body, prefix):
    raise_nofile()
    gate = threading.Barrier(count, timeout=120)
    outcomes, ok_times, all_times = {}, [], []
    lock = threading.Lock()

    def one(n):
        data = post("/api/v1/auth/login", port, login_of(login_body, "%s%d" % (prefix, n + 1)), close=True)
        s, how = None, None
        try:
            s = connect(port, source, GIVEN)
        except OSError as e:
            how = "connect " + how_failed(e)
        try:
            gate.wait()
        except threading.BrokenBarrierError:
            pass
        start = time.monotonic()
        if s is not None:
            try:
                s.sendall(data)
                code, body, _ = read_answer(lambda: s.recv(65536), start + GIVEN, s.settimeout)
                status = status_of(body)
                how = "ok" if code == 200 and status == 0 else "HTTP %d" % code if code != 200 else "status %s" % status
            except (Unanswered, OSError) as e:
                how = how_failed(e)
                how = "closed unread" if how == "closed" else how
            finally:
                s.close()
        took = time.monotonic() - start
        with lock:
            outcomes[how] = outcomes.get(how, 0) + 1
            all_times.append(took)
            if how == "ok":
                ok_times.append(took)

    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    others = ", ".join("%s %d" % kv for kv in sorted(outcomes.items()) if kv[0] != "ok")
    print("sign-ins succeeded %d of %d; refused %d%s; slowest that succeeded %s; last answer after %.2f s" % (
        outcomes.get("ok", 0), count, count - outcomes.get("ok", 0), " (%s)" % others if others else "",
        "%.2f s" % max(ok_times) if ok_times else "none", max(all_times)), flush=True)


if __name__ == "__main__":
    cmd, a = sys.argv[1], sys.argv[2:]
    if cmd == "page":
        page(int(a[0]), a[1], int(a[2]), int(a[3]), a[4], a[5], a[6] == "1")
    elif cmd == "signins":
        signins(int(a[0]), a[1], int(a[2]), a[3], a[4])
    else:
        raise SystemExit(__doc__)
