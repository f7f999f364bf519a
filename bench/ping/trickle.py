#!/usr/bin/env python3
"""Slow clients for bench/ping: CONNS connections from ADDRS loopback
addresses (127.0.1.1, 127.0.1.2, ...) that each send a request line and then
one header line a second, never ending the header. A connection the server
closes is opened again, so that CONNS stay open. Prints "open N" once all are
open, then runs until stopped.

    trickle.py PORT CONNS ADDRS
"""
import resource
import selectors
import socket
import sys
import time

port, conns, addrs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

IP_BIND_ADDRESS_NO_PORT = 24
sel = selectors.DefaultSelector()
socks = {}  # socket -> lines sent


def address(i):
    n = i % addrs
    return "127.0.%d.%d" % (1 + n // 250, 1 + n % 250)


def open_one(i):
    s = socket.socket()
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind((address(i), 0))
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(b"POST /ping HTTP/1.1\r\nHost: bench\r\n")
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


opened = 0
while len(socks) < conns:
    if open_one(opened):
        opened += 1
print("open %d" % len(socks), flush=True)

line = 0
next_tick = time.monotonic() + 1
while True:
    timeout = max(0, next_tick - time.monotonic())
    for key, _ in sel.select(timeout):
        s = key.fileobj
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:  # closed by the server (a late header): open another
            i = socks[s]
            drop(s)
            open_one(i)
    if time.monotonic() >= next_tick:
        next_tick += 1
        line += 1
        for s in list(socks):
            try:
                s.send(b"X-Slow-%d: %d\r\n" % (line, line))
            except OSError:
                i = socks[s]
                drop(s)
                open_one(i)
