#!/usr/bin/env python3
"""Accounts that hold connections declaring large bodies and sending them
slowly, and another user's bodies sent meanwhile, for bench/bodyroom.

ACCOUNTS tokens (comma-separated) each hold CONNS connections from a loopback
address of their own (127.0.30.1, 127.0.30.2, ...), each declaring DECLARED
bytes to PATH, sending FIRST bytes of it at once (0 when not given) and then
RATE bytes a second; a connection the server answers or closes is opened
again (at once, or a second later when it sends FIRST bytes at once, so that
a refusing server is not flooded with them). Once all are open and have sent
for HOLD seconds, the other user (TOKEN, from 127.0.31.1) posts TRIES bodies
of each size in SIZES to PATH, then uploads TRIES files of each size in
UPLOADS (comma-separated, none when empty or not given) to
/api/v1/file/receive, one after the other, each on a connection of its own
(bench/ping/beside.py), and the line "KIND SIZE ok N of TRIES answers {...}"
says how many were answered 200 with status 0, and how the others were
answered. With PID (the service's process), what it held when the other user
began: its resident memory and its upload spool files. Last, how many of the
slow connections the server answered or closed over the run, and how.

    flood.py PORT PATH ACCOUNT_TOKENS CONNS DECLARED RATE HOLD TOKEN SIZES TRIES [FIRST [UPLOADS [PID]]]
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
from beside import others, print_others  # noqa: E402
from slots import SlowBodies, connect  # noqa: E402
from uploads import spool_sizes  # noqa: E402

(port, path, accounts, conns, declared, rate, hold, token, sizes, tries) = sys.argv[1:11]
port, conns, declared, rate, hold, tries = int(port), int(conns), int(declared), int(rate), float(hold), int(tries)
first = int(sys.argv[11]) if len(sys.argv) > 11 else 0
uploads = [int(x) for x in sys.argv[12].split(",") if x] if len(sys.argv) > 12 else []
pid = int(sys.argv[13]) if len(sys.argv) > 13 else 0
accounts = accounts.split(",")
sizes = [int(s) for s in sizes.split(",")]


def head(tok, length):
    return ("POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nXClientType: tavrelweb\r\n"
            "Authorization: Bearer %s\r\nContent-Length: %d\r\n\r\n" % (path, tok, length)).encode()


def start(a):
    # The body is JSON: an object with one long string, so that a finished
    # one would still parse.
    sent = max(8, min(first, declared - 2))
    s = connect(port, "127.0.30.%d" % (1 + a))
    s.settimeout(30)
    s.sendall(head(accounts[a], declared) + b'{"pad":"' + b"x" * (sent - 8))
    return s, sent


def how_ended(data):
    """The status of the server's answer, or "closed"."""
    return data.split(b" ", 2)[1].decode(errors="replace") if data.startswith(b"HTTP/") else "closed"


# Opened again at once, or a second later when FIRST bytes go at once.
bodies = SlowBodies(rate, declared - 2, reopen=1.0 if first else 0.0, start=start, piece=lambda at, n: b"x" * n,
                    why=how_ended, failed=lambda e: "connect or first bytes failed")

for a in range(len(accounts)):
    for _ in range(conns):
        bodies.open(a)
print("open %d" % len(bodies.slow), flush=True)
bodies.run(time.monotonic() + hold)

if pid:
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    spool = spool_sizes(pid)
    most = max((u[1] for u in bodies.slow.values()), default=0)
    print("after %.0f s: %d slow bodies open, up to %d bytes sent on each; the service: resident %.1f MiB, "
          "%d spool files holding %d bytes" % (hold, len(bodies.slow), most, rss / 1024, len(spool), sum(spool)),
          flush=True)

results = []
bodies.beside(lambda: results.extend(others(port, "127.0.31.1", token, path, sizes, uploads, tries)))
print_others(results, tries)
print("slow connections ended by the server: %d%s; open at the end: %d" % (
    sum(bodies.ended.values()), " (%s)" % ", ".join("%s: %d" % kv for kv in sorted(bodies.ended.items()))
    if bodies.ended else "", len(bodies.slow)), flush=True)
