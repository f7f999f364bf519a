#!/usr/bin/env bash
# A service that cannot listen does not stay up listening nowhere: for each
# way listening can fail the process ends by itself with a non-zero status,
# one line on stderr naming the reason and the same reason in the log.
set -uo pipefail
bin=$(realpath "$1")
# shellcheck source=../lib/service.sh
. "$(dirname "$(realpath "$0")")/../lib/service.sh"
holder=""
qv_cleanup() { [ -z "$holder" ] || kill "$holder" 2>/dev/null; }
qv_begin listen

# Another listener holds a port on every IPv4 address.
exec 3< <(exec python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", 0))
s.listen()
print(s.getsockname()[1], flush=True)
time.sleep(300)')
holder=$!
read -r taken <&3
check "a port is held by another listener" $([ -n "$taken" ]; echo $?)

printf 'not a PEM file\n' >bad.crt
printf 'not a PEM file\n' >bad.key

# name | port | extra config lines | what stderr and the log name
cases=(
  "port taken|$taken||Address already in use"
  "TLS files that cannot be loaded|free|tls: true
certificatefile: \"bad.crt\"
privatekeyfile: \"bad.key\"|cannot load the certificate or the private key"
  "port out of range|70000||invalid port"
  "upload spool folder missing|free|http: {upload_spool_dir: \"$work/no-such-folder\"}|upload spool"
)

for c in "${cases[@]}"; do
  IFS='|' read -r -d '' name want extra reason <<<"$c"
  reason=${reason%$'\n'}
  if [ "$want" = free ]; then port=$(qv_free_port); else port=$want; fi
  rm -rf log
  qv_write_config test info
  [ -n "$extra" ] && printf '%s\n' "$extra" >>config.yaml
  # A process that went on running is ended by timeout (status 124).
  timeout 20 "$bin" >stdout.txt 2>stderr.txt; rc=$?
  check "$name: exits by itself, non-zero" $([ $rc -ne 0 ] && [ $rc -ne 124 ]; echo $?)
  check "$name: one line on stderr" $([ "$(wc -l <stderr.txt)" -eq 1 ]; echo $?)
  check "$name: stderr names the reason" $(grep -qF "$reason" stderr.txt; echo $?)
  check "$name: the log names the reason" \
    $(grep '"M":"listen and serve failed"' log/app.log 2>/dev/null | grep '"error":' | grep -qF "$reason"; echo $?)
  check "$name: no shutdown of a server that never ran" $(! grep -q '"M":"Shutdown Server..."' log/app.log; echo $?)
  if [ $fail -ne 0 ] && [ -z "${shown:-}" ]; then
    shown=1
    echo "--- exit $rc; stderr"; cat stderr.txt; echo "--- log"; tail -5 log/app.log 2>/dev/null
  fi
done
exit $fail
