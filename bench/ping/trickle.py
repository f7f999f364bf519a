#!/usr/bin/env python3
"""Slow clients for bench/ping: CONNS connections from ADDRS loopback
addresses (127.0.1.1, 127.0.1.2, ...) that each send a request line and then
one header line a second, never ending the header. A connection the server
closes (or answers 408) is opened again, so that CONNS stay open. Prints
"open N" once all are open, then runs until stopped.

    trickle.py PORT CONNS ADDRS
"""
import sys

sys.dont_write_bytecode = True  # no __pycache__ left in the checkout
from slots import flood  # noqa: E402

flood(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]),
      first=b"POST /ping HTTP/1.1\r\nHost: bench\r\n",
      tick=lambda n: b"X-Slow-%d: %d\r\n" % (n, n), report=False)
