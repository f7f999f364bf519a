#!/usr/bin/env bash
# Eviction under churn: at http.max_connections, a new connection takes the
# place of the one that has waited longest on its client, so a churn of new
# connections that send half a request header and then nothing (each kept
# open until the service closes it) keeps evicting; honest slow clients and
# idle kept-alive connections must still get through. Rows, each on a
# service of its own:
#   1. max_connections PLACES (1000), a churn of RATE (1000) new connections
#      a second from ADDRS (20) loopback addresses (127.0.1.1, ...);
#   2. max_connections at its default (10000), BIG_RATE (4200) new
#      connections a second from BIG_ADDRS (60) addresses (10000 places need
#      more than 20 addresses at 256 per address);
#   3. over TLS (tls: true, a self-signed certificate made here),
#      max_connections PLACES, TLS_RATE (500) new connections a second from
#      ADDRS addresses, each sending the first half of a ClientHello and
#      then nothing.
# Meanwhile, in rows 1 and 2, from other addresses at once:
#   - a slow-header client (127.0.9.1): the whole header of a POST /ping in
#     9 pieces spread over SPREAD (2.4) seconds, TRIES (32) times one after
#     the other, each on a new connection: how many were served;
#   - a kept-alive client (127.0.9.2): one connection, POST /ping, IDLE
#     (2.5) seconds idle, the next, KEEPALIVE (60) times: how many times the
#     service had closed it while idle (it then reconnects and goes on);
# and in row 3 a client (127.0.9.3) whose TLS handshake goes out over
# SPREAD seconds (the ClientHello in 8 pieces, the last flight at SPREAD),
# then POST /ping, TRIES times one after the other: how many were served.
# The honest clients start WARMUP (5) seconds after the churn, or a second
# after it can have filled the places when that is later. Prints per row what the clients got, the churn reached
# (new connections a second made while they ran, open at the end, closed by
# the service), and the machine's load (1-minute average) when the clients
# began and ended. Targets: the slow-header client served at least 30 of
# 32 times, the kept-alive client never closed while idle, the slow TLS
# handshake served at least 30 of 32 times. Asserts nothing.
#
# A place lasts about max_connections / rate seconds under the churn, so
# the slow clients (2.4 s, 2.5 s idle) lose theirs from about 420 new
# connections a second per thousand places: at 10000 places 4200 is at that
# edge, 3500 below it. The churn runs in CHURN_PROCS python processes
# (default: one per 1500 connections a second); when the row's reached rate
# stays below the one asked, the machine could not open more, and the row
# says so.
#
#   bench/places/churn.sh                     # Release build, all three rows
#   BENCH_BIN=/path/to/qvserver bench/places/churn.sh
#   ROWS="1 3" bench/places/churn.sh          # the 1000-place rows alone
#   ROWS=2 BIG_RATE=6000 CHURN_PROCS=6 bench/places/churn.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

PLACES=${PLACES:-1000}
RATE=${RATE:-1000}
ADDRS=${ADDRS:-20}
BIG_RATE=${BIG_RATE:-4200}
BIG_ADDRS=${BIG_ADDRS:-60}
TLS_RATE=${TLS_RATE:-500}
TRIES=${TRIES:-32}
KEEPALIVE=${KEEPALIVE:-60}
SPREAD=${SPREAD:-2.4}
IDLE=${IDLE:-2.5}
WARMUP=${WARMUP:-5}
ROWS=${ROWS:-"1 2 3"}

bench_need curl openssl
bench_build -q qvserver
bench_init places-churn
churn_pid=""
stop_churn() {
  [ -z "$churn_pid" ] || { kill "$churn_pid" 2>/dev/null; wait "$churn_pid" 2>/dev/null || true; }
  churn_pid=""
}
bench_at_exit stop_churn
bench_start_services
load() { cut -d' ' -f1 /proc/loadavg; }
# Prints the churn's last counts: connected, open, ended, failed, pending, time.
churn_counts() {
  awk '$1 == "churn" {c = $2; o = $3; e = $4; f = $5; p = $6; t = $7}
       END {print c + 0, o + 0, e + 0, f + 0, p + 0, t + 0}' "$work/churn.out"
}

# row NAME LABEL PLACES RATE ADDRS TLS [KEY=VALUE...]: the churn on a
# service of its own, the honest clients beside it.
row() {
  local name=$1 label=$2 places=$3 rate=$4 addrs=$5 tls=$6 procs
  shift 6
  stop_churn
  if [ -n "$svc_pid" ]; then kill "$svc_pid" 2>/dev/null || true; wait "$svc_pid" 2>/dev/null || true; fi
  bench_start_service "$name" 'Bench#12345' "$@"
  procs=${CHURN_PROCS:-$(( (rate + 1499) / 1500 ))}
  echo "== $label: churn of $rate new connections a second from $addrs addresses ($procs processes)"
  python3 bench/places/places.py churn "$svc_port" "$rate" "$addrs" 1 "$procs" "$tls" \
    >"$work/churn.out" 2>"$work/churn.err" &
  churn_pid=$!
  sleep "$(python3 -c "print(max($WARMUP, $places / $rate + 1))")"
  until grep -q '^churn' "$work/churn.out"; do
    kill -0 "$churn_pid" 2>/dev/null || { echo "the churn ended: $(tail -c 300 "$work/churn.err")"; exit 1; }
    sleep 0.2
  done
  local c0 c1 t0 t1 load0 made open ended failed pending
  read -r c0 _ _ _ _ t0 < <(churn_counts)
  load0=$(load)
  if [ -z "$tls" ]; then
    python3 bench/places/places.py slowheader "$svc_port" 127.0.9.1 "$TRIES" "$SPREAD" >"$work/slow.out" &
    local slow_pid=$!
    python3 bench/places/places.py keepalive "$svc_port" 127.0.9.2 "$KEEPALIVE" "$IDLE" >"$work/kept.out"
    wait "$slow_pid"
    echo "slow header over $SPREAD s: $(sed 's/^slowheader //' "$work/slow.out")"
    echo "kept-alive, $IDLE s idle between requests: $(sed 's/^keepalive //' "$work/kept.out")"
  else
    echo "TLS handshake over $SPREAD s:" \
      "$(python3 bench/places/places.py slowtls "$svc_port" 127.0.9.3 "$TRIES" "$SPREAD" | sed 's/^slowtls //')"
  fi
  read -r c1 open ended failed pending t1 < <(churn_counts)
  made=$(python3 -c "print(round(($c1 - $c0) / ($t1 - $t0)))")
  echo "churn reached $made new connections a second (asked $rate); at the end $open open and $pending" \
    "connecting; closed by the service $ended, failed connects $failed; load $load0 at the start, $(load) at the end"
  stop_churn
}

echo "$(nproc) cores"
for r in $ROWS; do
  case $r in
    1) row churn_small "max_connections $PLACES" "$PLACES" "$RATE" "$ADDRS" "" "http.max_connections=$PLACES" ;;
    2) row churn_big "max_connections 10000 (default)" 10000 "$BIG_RATE" "$BIG_ADDRS" "" ;;
    3)
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
        -keyout "$work/tls.key" -out "$work/tls.crt" >/dev/null 2>&1
      row churn_tls "TLS, max_connections $PLACES" "$PLACES" "$TLS_RATE" "$ADDRS" tls "http.max_connections=$PLACES" \
        tls=true "certificatefile=\"$work/tls.crt\"" "privatekeyfile=\"$work/tls.key\"" ;;
  esac
done
echo "targets: slow header served at least 30 of 32, kept-alive never closed while idle," \
  "TLS handshake over 2.4 s served at least 30 of 32"
