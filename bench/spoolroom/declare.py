#!/usr/bin/env python3
"""Accounts whose uploads declare large bodies and send them slowly, and
another user's requests meanwhile, for bench/spoolroom/run.sh.

    declare.py PORT PID ACCOUNT_TOKENS DECLARED RATE HOLD TOKEN SIZES TRIES [CONNS ADDRS [BODIES]]

Each of the ACCOUNT_TOKENS (comma-separated) holds CONNS (1) multipart
uploads to /api/v1/file/receive from ADDRS (1) addresses of its own (the
n-th account's from 127.0.32.(n * ADDRS + 1) on, taking turns), each upload's
Content-Length DECLARED, sending RATE bytes a second of it; an upload the
service ends (answers or closes) is opened again a second later. The form is
a valid one (the file's hash its own), only too slow to end. After HOLD
seconds, the other user (TOKEN, from 127.0.33.1) posts TRIES JSON bodies of
each size in BODIES (comma-separated, none when empty or not given) to
/api/v1/dept/list, then uploads TRIES files of each size in SIZES, one after
the other, each on a connection of its own (bench/ping/beside.py), and the
line "KIND SIZE ok N of TRIES answers {...}" says how many were answered 200
with status 0 and how the others were answered. Beside them, what the
service (process PID) held in its spool files when the other user began, and
how the slow uploads were ended over the run.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ping"))
from beside import answer_of, others, print_others  # noqa: E402
from slots import SlowBodies, connect  # noqa: E402
from uploads import form_of_length, raise_fd_limit, request_head, spool_sizes  # noqa: E402


def main():
    port, pid, accounts, declared, rate, hold, token, sizes, tries = sys.argv[1:10]
    port, pid, declared, rate, hold, tries = int(port), int(pid), int(declared), int(rate), float(hold), int(tries)
    conns = int(sys.argv[10]) if len(sys.argv) > 10 else 1
    addrs = int(sys.argv[11]) if len(sys.argv) > 11 else 1
    bodies_sizes = [int(x) for x in sys.argv[12].split(",") if x] if len(sys.argv) > 12 else []
    accounts = accounts.split(",")
    sizes = [int(x) for x in sizes.split(",")]
    if len(accounts) * addrs > 254:
        sys.exit("at most 254 addresses: ACCOUNTS x ADDRS")
    raise_fd_limit()  # thousands of uploads, each a descriptor

    head, file_size, tail = form_of_length(declared)

    def start(key):
        a, c = key
        s = connect(port, "127.0.32.%d" % (1 + a * addrs + c % addrs), 10)
        s.sendall(request_head(accounts[a], b"Content-Length: %d\r\n" % declared) + head)
        return s, 0

    def piece(at, n):  # the file's bytes, then the form's tail
        x = max(0, min(n, file_size - at))
        t = max(0, at - file_size)
        return b"X" * x + tail[t:t + n - x]

    bodies = SlowBodies(rate, file_size + len(tail), reopen=1, start=start, piece=piece, why=answer_of,
                        failed=lambda e: "connect " + type(e).__name__)
    for a in range(len(accounts)):
        for c in range(conns):
            bodies.open((a, c))
    print("open %d" % len(bodies.slow), flush=True)
    bodies.run(time.monotonic() + hold)
    spool = spool_sizes(pid)
    print("after %.0f s: %d slow uploads open, %d bytes sent on each; the service's spool files: %d holding %d bytes"
          % (hold, len(bodies.slow), max((u[1] + len(head) for u in bodies.slow.values()), default=0), len(spool),
             sum(spool)), flush=True)

    results = []
    bodies.beside(lambda: results.extend(
        others(port, "127.0.33.1", token, "/api/v1/dept/list", bodies_sizes, sizes, tries)))
    print_others(results, tries)
    print("slow uploads ended by the service: %s; open at the end: %d" % (bodies.ended or "none", len(bodies.slow)),
          flush=True)


if __name__ == "__main__":
    main()
