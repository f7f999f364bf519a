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
import hashlib
import json
import os
import selectors
import socket
import sys
import threading
import time

IP_BIND_ADDRESS_NO_PORT = 24
BOUNDARY = b"----qvBenchBoundary4kT7pQ2wLx"
SPOOL_MARK = "qv-upload-"
TICK = 0.1


def file_hash(size):
    h = hashlib.sha256()
    block = b"X" * (1 << 20)
    for _ in range(size >> 20):
        h.update(block)
    h.update(b"X" * (size & ((1 << 20) - 1)))
    return h.hexdigest()


def form(file_size, sha):
    """The body's bytes before the file's and after them, for a file of
    file_size bytes of b"X" whose hash is sha."""
    fields = [("filekey", "0"), ("filetype", ".bin"), ("filename", "bench.bin"), ("isimage", "0"),
              ("filehash", sha), ("model", ""), ("latitude", "0"), ("longitude", "0"),
              ("DateTimeOriginal", "202401010000"), ("source", "browser")]
    head = b""
    for name, value in fields:
        head += b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (
            BOUNDARY, name.encode(), value.encode())
    head += (b"--%s\r\nContent-Disposition: form-data; name=\"files\"; filename=\"bench.bin\"\r\n"
             b"Content-Type: application/octet-stream\r\n\r\n" % BOUNDARY)
    return head, b"\r\n--%s--\r\n" % BOUNDARY


def form_of_length(body_size):
    """Head, file size and tail of a form of body_size bytes in all."""
    head, tail = form(0, "0" * 64)  # the hash is of fixed length
    file_size = body_size - len(head) - len(tail)
    head, tail = form(file_size, file_hash(file_size))
    return head, file_size, tail


def request_head(token, length):
    return (b"POST /api/v1/file/receive HTTP/1.1\r\nHost: bench\r\nXClientType: tavrelweb\r\n"
            b"Authorization: Bearer %s\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
            b"Content-Length: %d\r\n\r\n" % (token.encode(), BOUNDARY, length))


def connect(port, addr):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind((addr, 0))
    s.settimeout(10)
    s.connect(("127.0.0.1", port))
    return s


def spool(pid):
    """Count and bytes of the spool files the process has open."""
    n = size = 0
    d = "/proc/%d/fd" % pid
    for fd in os.listdir(d):
        try:
            if SPOOL_MARK in os.readlink(os.path.join(d, fd)):
                n += 1
                size += os.stat(os.path.join(d, fd)).st_size
        except OSError:
            pass  # closed meanwhile
    return n, size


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
    data = memoryview(request_head(token, size) + head + b"X" * file_size + tail)
    start = time.monotonic()
    try:
        s = connect(port, addr)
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
    rest = file_size + len(tail)  # what follows the form's head
    sel = selectors.DefaultSelector()
    slow = {}  # socket -> [account, bytes sent after the head, when opened]
    ended = {}
    later = []  # (when, account) of uploads to open again

    def open_slow(a):
        try:
            s = connect(port, "127.0.32.%d" % (1 + a))
            s.sendall(request_head(accounts[a], declared) + head)
        except OSError as e:
            why = "connect " + type(e).__name__
            ended[why] = ended.get(why, 0) + 1
            later.append((time.monotonic() + 1, a))
            return
        s.setblocking(False)
        slow[s] = [a, 0, time.monotonic()]
        sel.register(s, selectors.EVENT_READ)

    def end(s, why):
        a = slow.pop(s)[0]
        sel.unregister(s)
        s.close()
        ended[why] = ended.get(why, 0) + 1
        later.append((time.monotonic() + 1, a))  # not at once: a refusing service is not hammered

    def trickle(until):
        while True:
            now = time.monotonic()
            if now >= until:
                return
            for key, _ in sel.select(timeout=0):
                try:
                    data = key.fileobj.recv(4096)
                except OSError:
                    data = b""
                end(key.fileobj, answer_of(data))
            for when, a in [x for x in later if x[0] <= now]:
                later.remove((when, a))
                open_slow(a)
            for s, up in list(slow.items()):
                # What the rate has made due since the upload opened, so that
                # a late tick (a busy machine) does not slow the upload down.
                n = min(int(rate * (now - up[2])) - up[1], rest - up[1])
                if n <= 0:
                    continue
                at = up[1]
                x = max(0, min(n, file_size - at))
                t = max(0, at - file_size)
                try:
                    up[1] += s.send(b"X" * x + tail[t:t + n - x])
                except BlockingIOError:
                    pass  # the service reads nothing now: the next tick tries again
                except OSError:
                    end(s, "send failed")
            time.sleep(max(0.0, TICK - (time.monotonic() - now)))

    for a in range(len(accounts)):
        open_slow(a)
    print("open %d" % len(slow), flush=True)
    trickle(time.monotonic() + hold)
    n, size = spool(pid)
    print("after %.0f s: %d slow uploads open, %d bytes sent on each; the service's spool files: %d holding %d bytes"
          % (hold, len(slow), max((u[1] + len(head) for u in slow.values()), default=0), n, size), flush=True)

    results = {}

    def other():
        for size in sizes:
            ok, answers = 0, {}
            for _ in range(tries):
                what = upload(port, "127.0.33.1", token, size)
                answers[what] = answers.get(what, 0) + 1
                ok += what == "200/0"
            results[size] = (ok, answers)

    t = threading.Thread(target=other)
    t.start()
    while t.is_alive():
        trickle(time.monotonic() + 0.5)
    t.join()
    for size in sizes:
        ok, answers = results[size]
        print("%d ok %d of %d answers %s" % (size, ok, tries, answers), flush=True)
    print("slow uploads ended by the service: %s; open at the end: %d" % (ended or "none", len(slow)), flush=True)


if __name__ == "__main__":
    main()
