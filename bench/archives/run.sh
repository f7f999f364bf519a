#!/usr/bin/env bash
# The archive machinery under load, in one run:
#  - POST /api/v1/rl/list and /api/v1/udd/all over 2,000 and then 10,000 live
#    rows created and modified by 50 users, warm (record cache filled by a
#    first pass), beside pgbench running each list's SQL with the same client
#    count; prints the rates and their ratios (target: at least 0.5);
#  - a batch delete of 500 risk levels (one transaction): its time;
#  - 8 batch deletes at once with max_open_conns 2: their time, and that all
#    end (no deadlock).
# Asserts nothing.
#
#   bench/archives/run.sh
#   DURATION=5s CLIENTS=8 SIZES="2000" bench/archives/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
SIZES=${SIZES:-"2000 10000"}
CREATORS=${CREATORS:-50}

bench_need wrk pgbench openssl
bench_build -q qvserver
bench_init archives
bench_start_services
bench_start_service archives 'Bench#Archives1'

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# The creators, and twenty classes for the user-defined archives.
psql_db -c "
insert into sysuser(usercode, username, password, mobile, email, createuserid)
  select 'creator' || g, '创建人' || g, 'x', '1390000' || g, 'c' || g || '@example.com', 10000
  from generate_series(1, $CREATORS) g;
insert into userdefineclass(classname, description, createuserid)
  select '类别' || g, '说明', 10000 from generate_series(1, 20) g;" >/dev/null

bench_login
bench_post_lua "$work/list.lua" "$token"

# The lists' SQL as the service runs it.
STAMPS='create_time as createdate, createuserid as "createuser.id", modifyuserid as "modifyuser.id", modify_time as modifydate, ts, dr'
RL_SQL="select id, name, description, color, status, $STAMPS from risklevel where dr=0 order by ts desc"
UDD_SQL="select id, class_id as \"docclass.id\", doccode as code, docname as name, description, fatherid, status, $STAMPS from userdefinedoc where dr=0 order by ts desc"

pgbench_sql() {
  printf '%s;\n' "$1" >"$work/pgbench.sql"
  bench_pgbench "$work/pgbench.sql" "$CLIENTS" "$CLIENTS"
}

post() {  # post ROUTE BODY: prints the reply
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" \
    -H "Content-Type: application/json" --data-binary "$2" "$base/api/v1/$1"
}

fill() {  # fill N: N live risk levels and N live user-defined archives
  psql_db -c "
update risklevel set dr=1 where dr=0;
update userdefinedoc set dr=1 where dr=0;
insert into risklevel(name, description, color, createuserid, modifyuserid)
  select '等级' || g || '-' || $1, '说明' || g, 'red',
         (select min(id) from sysuser where usercode like 'creator%') + g % $CREATORS,
         (select min(id) from sysuser where usercode like 'creator%') + (g + 7) % $CREATORS
  from generate_series(1, $1) g;
insert into userdefinedoc(class_id, doccode, docname, description, createuserid, modifyuserid)
  select (select min(id) from userdefineclass) + g % 20, 'c' || g || '-' || $1, '档案' || g, '说明' || g,
         (select min(id) from sysuser where usercode like 'creator%') + g % $CREATORS,
         (select min(id) from sysuser where usercode like 'creator%') + (g + 7) % $CREATORS
  from generate_series(1, $1) g;
analyze;" >/dev/null
}

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $CREATORS creators"
for n in $SIZES; do
  fill "$n"
  for route in rl/list udd/all; do
    post "$route" '{}' >"$work/reply.json"  # warms the cache
    python3 - "$work/reply.json" "$route" "$n" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
assert len(r["data"]) == int(sys.argv[3]), len(r["data"])
print("  /%s: %d records, %d bytes" % (sys.argv[2], len(r["data"]), os.path.getsize(sys.argv[1])))
PY
    sql=$RL_SQL; [ "$route" = udd/all ] && sql=$UDD_SQL
    read -r s_rps s_p99 s_errs _ < <(bench_wrk "$base/api/v1/$route" "$CLIENTS" "$CLIENTS" "$work/list.lua")
    p_tps=$(pgbench_sql "$sql")
    printf "%-36s %10s  p99 %sms  non-2xx %s\n" "/$route per s, $n rows (warm)" "$s_rps" "$s_p99" "$s_errs"
    printf "%-36s %10s\n" "pgbench of its SQL per s" "$p_tps"
    printf "%-36s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
  done
done

# Risk levels to delete, as the batch posts them: [{"id":..,"ts":..}, ...].
batch_of() {  # batch_of TAG N
  psql_db -c "
insert into risklevel(name, createuserid) select 'del-$1-' || g, 10000 from generate_series(1, $2) g;" >/dev/null
  psql_db -c "select json_agg(json_build_object('id', id, 'ts', ts) order by id) from risklevel
              where name like 'del-$1-%'" >"$work/batch-$1.json"
}

# A batch from a file; prints "status seconds".
delete_batch() {
  curl -s -o "$work/out-$1.json" -w '%{time_total}' --max-time 120 -X POST -H "XClientType: tavrelweb" \
    -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    --data-binary "@$work/batch-$1.json" "$base/api/v1/rl/deleterls" >"$work/time-$1.txt" || true
  python3 - "$work/out-$1.json" "$work/time-$1.txt" <<'PY'
import json, sys
try:
    status = json.load(open(sys.argv[1]))["status"]
except Exception:
    status = "none"
print(status, open(sys.argv[2]).read().strip() or "-")
PY
}

batch_of big 500
read -r st secs < <(delete_batch big)
printf "%-36s %10s s  status %s, %s left live\n" "batch delete of 500 risk levels" "$secs" "$st" \
  "$(psql_db -c "select count(*) from risklevel where name like 'del-big-%' and dr=0")"

# Eight batches at once over a pool of two connections.
kill "$svc_pid" && wait "$svc_pid" 2>/dev/null || true
sed -i 's/^\(\s*max_open_conns:\).*/\1 2/; s/^\(\s*max_idle_conns:\).*/\1 2/' "$work/run/config.yaml"
(cd "$work/run" && exec "$bin" >>"$work/run/stdout.txt" 2>&1) &
svc_pid=$!
bench_wait_port "$svc_port" || { echo "the service did not restart"; exit 1; }
bench_login
for i in $(seq 8); do batch_of "c$i" 60; done
start=$(date +%s.%N)
pids=()
for i in $(seq 8); do
  delete_batch "c$i" >"$work/result-c$i.txt" &
  pids+=($!)
done
wait "${pids[@]}"  # the batches only: the service runs in the background too
end=$(date +%s.%N)
ok=0
for i in $(seq 8); do read -r st _ <"$work/result-c$i.txt"; [ "$st" = 0 ] && ok=$((ok + 1)); done
printf "%-36s %10s s  %s of 8 answered 0, %s of 480 left live\n" "8 concurrent batches of 60, 2 conns" \
  "$(python3 -c "print(f'{$end-$start:.2f}')")" "$ok" \
  "$(psql_db -c "select count(*) from risklevel where name like 'del-c%' and dr=0")"
