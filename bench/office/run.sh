#!/usr/bin/env bash
# An office behind one address: every request comes from one client address
# (FROM, 127.0.50.1), the service at its default settings. Rows:
#   (a) BROWSERS (50) browsers load the web client at once, each over CONNS
#       (6) kept-alive connections of its own, as a browser does: GET / (the
#       entry page), then the /static/ files the page names (src=, href=)
#       and the modules its scripts import (the browser's other connections
#       open as these begin), then sign in (POST
#       /api/v1/auth/login, the password encrypted under the service's key,
#       each browser as an account of its own), then POST
#       /api/v1/user/userInfo and /api/v1/land/get with the token, at once.
#       A page is whole when every one of its requests was answered 200 (the
#       API ones with status 0), without retries; the pages whole when each
#       failed request is sent once more are counted apart.
#   (b) SIGNINS (300) sign-ins at once, each on a connection of its own (all
#       connect, then all send).
# Prints for (a) the pages whole, the file fetches that failed (reset,
# closed without an answer, not 200) of how many, the sign-ins and API
# requests that failed, and the slowest page; for (b) how many sign-ins
# succeeded (200, status 0), how the others were refused (an HTTP status,
# reset, closed unread) and the slowest. Also the load average before and
# after each row. Target: (a) 50 of 50 pages whole; (b) 300 of 300. The
# accounts (office1...) have the role every user has, which grants no right.
# Asserts nothing.
#
#   bench/office/run.sh
#   BENCH_BIN=/path/to/qvserver bench/office/run.sh
#   ROWS=b SIGNINS=500 bench/office/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

BROWSERS=${BROWSERS:-50}
CONNS=${CONNS:-6}
SIGNINS=${SIGNINS:-300}
FROM=${FROM:-127.0.50.1}
RETRY=${RETRY:-1}
ROWS=${ROWS:-ab}

bench_need curl openssl python3
bench_build -q qvserver
bench_init office
bench_start_services
bench_start_service office 'Bench#12345'

bench_accounts office 1 "$((BROWSERS > SIGNINS ? BROWSERS : SIGNINS))" 10001
bench_login

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "all from $FROM; the service's default settings; $(nproc) cores"
case $ROWS in *a*)
  echo "(a) $BROWSERS browsers loading the web client at once, $CONNS connections each  (load average before: $(load))"
  python3 bench/office/office.py page "$svc_port" "$FROM" "$BROWSERS" "$CONNS" "$login_body" office "$RETRY" |
    sed 's/^/  /'
  echo "  load average after: $(load); target: $BROWSERS of $BROWSERS pages whole"
  sleep 1 ;;  # the browsers' connections closed
esac
case $ROWS in *b*)
  echo "(b) $SIGNINS sign-ins at once, each on a connection of its own  (load average before: $(load))"
  python3 bench/office/office.py signins "$svc_port" "$FROM" "$SIGNINS" "$login_body" office | sed 's/^/  /'
  echo "  load average after: $(load); target: $SIGNINS of $SIGNINS" ;;
esac
bench_service_end
