#!/usr/bin/env python3
"""Upload clients for bench/ping: multipart uploads to the service's upload
route (/api/v1/file/receive), signed in with TOKEN, each form one file of
b"X" bytes with the ten fields the route takes (the file's hash its own, so a
form that ends is a valid upload).

    uploads.py trickle PORT TOKEN CONNS ADDRS NET SIZE RATE
        CONNS uploads from ADDRS (at most 254) addresses 127.0.NET.1, ...,
        each declaring a body of SIZE bytes (Content-Length) and sending it at
        RATE bytes a second, spread over the second. An upload the service
        ends (answers or closes) is opened again a second later.
        Prints "open N" once all are open, and on SIGTERM "ended N (...)".

    uploads.py chunks PORT TOKEN CONNS ADDR WIRE
        CONNS uploads from ADDR whose body goes in chunks of one byte
        (Transfer-Encoding: chunked, each chunk "1\\r\\nX\\r\\n"), sent as fast
        as the socket takes them, from a large buffer of such chunks. Each
        upload is cut (closed unfinished) after WIRE bytes on the wire and
        opened again, as is one the service ends (after a pause). Prints
        "open N" once all have started; on SIGUSR1 "wire B" (bytes sent on
        the wire so far); on SIGTERM "ended N (...)" and "cut M".

    uploads.py plain PORT TOKEN ADDR WIRE PID
        Uploads of WIRE bytes on the wire, header included, sent in one write
        with a Content-Length one byte larger than the body sent; once the
        service (process PID) holds all of it in its spool, the upload is
        closed unfinished. Repeated until the service's CPU time over them is
        large enough to read. Prints "uploads K wire W cpu_ticks T".

The unfinished uploads leave the handler out: what is measured is the cost of
taking an upload's bytes into the spool. bench/spoolroom/declare.py takes its
forms from here.
"""
import hashlib
import os
import resource
import selectors
import signal
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
from slots import connect  # noqa: E402

BOUNDARY = b"----qvBenchBoundary4kT7pQ2wLx"
SPOOL_MARK = "qv-upload-"


def file_hash(size):
    """The hash of a file of size bytes of b"X", a MiB at a time."""
    h = hashlib.sha256()
    block = b"X" * (1 << 20)
    for _ in range(size >> 20):
        h.update(block)
    h.update(b"X" * (size & ((1 << 20) - 1)))
    return h.hexdigest()


def form(file_size):
    """The body's bytes before the file's and after them, for a file of
    file_size bytes of b"X"."""
    sha = file_hash(file_size)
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
    head, tail = form(0)  # the hash is of fixed length: the sizes hold for any file
    file_size = body_size - len(head) - len(tail)
    if file_size < 0:
        sys.exit("a body of %d bytes cannot hold the form" % body_size)
    head, tail = form(file_size)
    return head, file_size, tail


def request_head(token, framing):
    return (b"POST /api/v1/file/receive HTTP/1.1\r\nHost: bench\r\nXClientType: tavrelweb\r\n"
            b"Authorization: Bearer %s\r\nContent-Type: multipart/form-data; boundary=%s\r\n%s\r\n"
            % (token.encode(), BOUNDARY, framing))


def status_of(data):
    """The status code of an answer's first bytes, or "closed"."""
    parts = data.split(b" ", 2)
    return parts[1].decode(errors="replace") if len(parts) > 1 and data.startswith(b"HTTP/") else "closed"


def summary(counts):
    return " ".join("%s:%d" % kv for kv in sorted(counts.items())) or "none"


def raise_fd_limit():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Stop(Exception):
    pass


def on_term(*_):
    raise Stop()


def trickle(port, token, conns, addrs, net, size, rate):
    if not 1 <= addrs <= 254:
        sys.exit("ADDRS must be 1 to 254")
    raise_fd_limit()
    head, file_size, tail = form_of_length(size)
    start = request_head(token, b"Content-Length: %d\r\n" % size) + head
    # Each upload sends a piece every tick, in its own slot of the tick, so
    # that the uploads do not all send at once.
    tick, slots = 0.25, 25
    piece = max(1, round(rate * tick))
    rest = file_size + len(tail)  # what follows the start
    sel = selectors.DefaultSelector()
    ups = {}  # socket -> [index, bytes sent after the start]
    ended = {}
    later = []  # (when, index) of uploads to open again

    def open_one(i):
        try:
            s = connect(port, "127.0.%d.%d" % (net, 1 + i % addrs))
            s.sendall(start)
        except OSError as e:
            why = "connect: %s" % e.strerror
            ended[why] = ended.get(why, 0) + 1
            later.append((time.monotonic() + 1, i))
            return False
        s.setblocking(False)
        ups[s] = [i, 0]
        sel.register(s, selectors.EVENT_READ)
        return True

    def end(s, why):
        i = ups.pop(s)[0]
        sel.unregister(s)
        s.close()
        ended[why] = ended.get(why, 0) + 1
        # After a pause: a service that refuses uploads is not hammered.
        later.append((time.monotonic() + 1, i))

    signal.signal(signal.SIGTERM, on_term)
    try:
        for i in range(conns):
            if not open_one(i):
                sys.exit("cannot open upload %d: %s" % (i, summary(ended)))
        print("open %d" % len(ups), flush=True)
        slot_len = tick / slots
        next_slot, slot = time.monotonic(), 0
        while True:
            for key, _ in sel.select(max(0, next_slot - time.monotonic())):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                end(s, status_of(data))
            now = time.monotonic()
            if now < next_slot:
                continue
            for when, i in [x for x in later if x[0] <= now]:
                later.remove((when, i))
                open_one(i)
            for s, up in list(ups.items()):
                if up[0] % slots != slot or up[1] == rest:
                    continue  # not its slot, or all sent: the answer will come
                at, n = up[1], min(piece, rest - up[1])
                x = max(0, min(n, file_size - at))
                t = max(0, at - file_size)
                try:
                    up[1] += n
                    s.send(b"X" * x + tail[t:t + n - x])  # a few hundred bytes: the socket takes them whole
                except OSError:
                    end(s, "send failed")
            slot = (slot + 1) % slots
            next_slot += slot_len
    except Stop:
        print("ended %d (%s)" % (sum(ended.values()), summary(ended)), flush=True)


def chunks(port, token, conns, addr, wire):
    unit = b"1\r\nX\r\n"
    buf = memoryview(unit * ((256 << 10) // len(unit)))
    start = request_head(token, b"Transfer-Encoding: chunked\r\n")
    head, _ = form(0)
    start += b"".join(b"1\r\n%s\r\n" % head[i:i + 1] for i in range(len(head)))
    sent = [0] * conns
    ended, cut = {}, [0]
    lock = threading.Lock()
    stop = threading.Event()
    started = set()

    def run(k):
        while not stop.is_set():
            s = None
            try:
                s = connect(port, addr, timeout=5)
                s.sendall(start)
                sent[k] += len(start)
                total, pos = len(start), 0
                started.add(k)
                while total < wire and not stop.is_set():
                    n = s.send(buf[pos:])
                    pos = (pos + n) % len(buf)
                    total += n
                    sent[k] += n
                if total >= wire:
                    with lock:
                        cut[0] += 1
            except OSError as e:
                why = "connect: %s" % e if s is None else "closed"
                if s is not None:
                    try:
                        s.settimeout(0.5)
                        why = status_of(s.recv(4096))
                    except OSError:
                        pass
                with lock:
                    ended[why] = ended.get(why, 0) + 1
                time.sleep(0.1)  # a service that refuses uploads is not hammered
            finally:
                if s is not None:
                    s.close()

    def on_usr1(*_):
        print("wire %d" % sum(sent), flush=True)

    threads = [threading.Thread(target=run, args=(k,), daemon=True) for k in range(conns)]
    for t in threads:
        t.start()
    signal.signal(signal.SIGUSR1, on_usr1)
    signal.signal(signal.SIGTERM, on_term)
    try:
        while len(started) < conns:
            time.sleep(0.01)
        print("open %d" % conns, flush=True)
        while True:
            time.sleep(1)
    except Stop:
        stop.set()
        for t in threads:
            t.join(6)
        with lock:
            print("ended %d (%s)" % (sum(ended.values()), summary(ended)), flush=True)
            print("cut %d" % cut[0], flush=True)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def spool_sizes(pid):
    """Sizes of the upload spool files the process has open."""
    sizes = []
    d = "/proc/%d/fd" % pid
    for fd in os.listdir(d):
        try:
            if SPOOL_MARK in os.readlink(os.path.join(d, fd)):
                sizes.append(os.stat(os.path.join(d, fd)).st_size)
        except OSError:
            pass  # closed meanwhile
    return sizes


def answered(s):
    """Whether the service has answered or closed the (non-blocking) socket."""
    try:
        return s.recv(1, socket.MSG_PEEK) is not None
    except BlockingIOError:
        return False
    except OSError:
        return True


def wait_for(what, cond, seconds):
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.001)


def plain(port, token, addr, wire, pid):
    fixed = len(request_head(token, b"Content-Length: %d\r\n" % 0))
    # The declared length has as many digits as the body's: find the body
    # size that makes the whole request `wire` bytes.
    body = wire - fixed
    while body > 0 and fixed - 1 + len(str(body + 1)) + body != wire:
        body -= 1
    head, _, _ = form_of_length(body)
    data = request_head(token, b"Content-Length: %d\r\n" % (body + 1)) + head + b"X" * (body - len(head))
    assert len(data) == wire
    ticks, n, began = 0, 0, time.monotonic()
    wait_for("the spool to be empty", lambda: not spool_sizes(pid), 30)
    while n < 3 or (ticks < 100 and n < 40 and time.monotonic() - began < 30):
        t0 = cpu_ticks(pid)
        s = connect(port, addr)
        try:
            s.sendall(data)
            s.setblocking(False)
            wait_for("the upload in the spool", lambda: body in spool_sizes(pid) or answered(s), 60)
        except OSError:
            pass  # the service ended it: its answer says why
        s.setblocking(False)
        if answered(s):
            s.settimeout(1)
            try:
                why = status_of(s.recv(4096))
            except OSError as e:
                why = e.strerror
            sys.exit("the service ended a plain upload: %s" % why)
        ticks += cpu_ticks(pid) - t0
        n += 1
        s.close()
        wait_for("the spool to be empty", lambda: not spool_sizes(pid), 30)
    print("uploads %d wire %d cpu_ticks %d" % (n, wire, ticks), flush=True)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "trickle":
        port, token, conns, addrs, net, size, rate = args
        trickle(int(port), token, int(conns), int(addrs), int(net), int(size), int(rate))
    elif mode == "chunks":
        port, token, conns, addr, wire = args
        chunks(int(port), token, int(conns), addr, int(wire))
    elif mode == "plain":
        port, token, addr, wire, pid = args
        plain(int(port), token, addr, int(wire), int(pid))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
