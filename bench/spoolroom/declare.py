#!/usr/bin/env python3
"""Accounts whose uploads declare large bodies and send them slowly, and
another user's uploads meanwhile, for bench/spoolroom/run.sh.

    declare.py PORT PID ACCOUNT_TOKENS DECLARED RATE HOLD TOKEN SIZES TRIES

Each of the ACCOUNT_TOKENS (comma-separated) holds one multipart upload to
/api/v1/file/receive from an address of its own (127.0.32.1, 127.0.32.2,
...), its Content-Length DECLARED, sending RATE bytes a second of it; an
upload the service ends (answers or closes) is opened again a second later.
The form is a valid one (the file's hash its own), only too slow to end.
After HOLD seconds, the other user (TOKEN, from 127.0.33.1) uploads TRIES
files of each size in SIZES, one after the other, each on a connection of
its own, and the line "SIZE ok N of TRIES answers {...}" says how many were
answered 200 with status 0 and how the others were answered. Beside them,
what the service (process PID) held in its spool files when the other
user began, and how the slow uploads were ended over the run.
"""
import json
import os
import selectors
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
from slots import SlowBodies, connect  # noqa: E402
from uploads import form_of_length, request_head, spool_sizes  # noqa: E402


def answer_of(data):
    """How an answer's first bytes read: "503", "200/0", ..., or "closed"."""
    if not data.startswith(b"HTTP/"):
        return "closed"
    head, _, rest = data.partition(b"\r\n\r\n")
    code = head.split(b" ", 2)[1].decode(errors="replace")
    if code != "200":
        return code
    try:
        return "200/%s" % json.loads(rest).get("status")
    except ValueError:
        return "200/?"


def upload(port, addr, token, size, timeout=120):
    """Sends one whole upload of a size-byte body, reading the answer as soon
    as it comes (a refusal may come before the body is sent)."""
    head, file_size, tail = form_of_length(size)
    data = memoryview(request_head(token, b"Content-Length: %d\r\n" % size) + head + b"X" * file_size + tail)
    start = time.monotonic()
    try:
        s = connect(port, addr, 10)
    except OSError as e:
        return "connect " + type(e).__name__
    s.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
    got, sent = b"", 0
    try:
        while time.monotonic() - start < timeout:
            for key, events in sel.select(1):
                if events & selectors.EVENT_READ:
                    try:
                        part = s.recv(65536)
                    except OSError:
                        part = b""
                    if not part:
                        return answer_of(got)
                    got += part
                    h, sep, rest = got.partition(b"\r\n\r\n")
                    if sep:
                        length = 0
                        for line in h.split(b"\r\n")[1:]:
                            k, _, v = line.partition(b":")
                            if k.strip().lower() == b"content-length":
                                length = int(v)
                        if len(rest) >= length:
                            return answer_of(got)
                if events & selectors.EVENT_WRITE:
                    try:
                        sent += s.send(data[sent:sent + (1 << 20)])
                    except OSError:
                        sel.modify(s, selectors.EVENT_READ)  # the answer may still be there to read
                        continue
                    if sent == len(data):
                        sel.modify(s, selectors.EVENT_READ)
        return "no answer in %d s" % timeout
    finally:
        sel.close()
        s.close()


def main():
    port, pid, accounts, declared, rate, hold, token, sizes, tries = sys.argv[1:10]
    port, pid, declared, rate, hold, tries = int(port), int(pid), int(declared), int(rate), float(hold), int(tries)
    accounts = accounts.split(",")
    sizes = [int(x) for x in sizes.split(",")]

    head, file_size, tail = form_of_length(declared)

    def start(a):
        s = connect(port, "127.0.32.%d" % (1 + a), 10)
        s.sendall(request_head(accounts[a], b"Content-Length: %d\r\n" % declared) + head)
        return s, 0

    def piece(at, n):  # the file's bytes, then the form's tail
        x = max(0, min(n, file_size - at))
        t = max(0, at - file_size)
        return b"X" * x + tail[t:t + n - x]

    bodies = SlowBodies(rate, file_size + len(tail), reopen=1, start=start, piece=piece, why=answer_of,
                        failed=lambda e: "connect " + type(e).__name__)
    for a in range(len(accounts)):
        bodies.open(a)
    print("open %d" % len(bodies.slow), flush=True)
    bodies.run(time.monotonic() + hold)
    spool = spool_sizes(pid)
    print("after %.0f s: %d slow uploads open, %d bytes sent on each; the service's spool files: %d holding %d bytes"
          % (hold, len(bodies.slow), max((u[1] + len(head) for u in bodies.slow.values()), default=0), len(spool),
             sum(spool)), flush=True)

    results = {}

    def other():
        for size in sizes:
            ok, answers = 0, {}
            for _ in range(tries):
                what = upload(port, "127.0.33.1", token, size)
                answers[what] = answers.get(what, 0) + 1
                ok += what == "200/0"
            results[size] = (ok, answers)

    bodies.beside(other)
    for size in sizes:
        ok, answers = results[size]
        print("%d ok %d of %d answers %s" % (size, ok, tries, answers), flush=True)
    print("slow uploads ended by the service: %s; open at the end: %d" % (bodies.ended or "none", len(bodies.slow)),
          flush=True)


if __name__ == "__main__":
    main()
