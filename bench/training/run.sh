#!/usr/bin/env bash
# The course list over 500 courses with two files each (warm cache) and the
# give-lessons report at 5,000 lines (three student counts per line), each
# beside pgbench running the route's SQL with the same client count in the
# same run. Prints the rates and their ratios (target: at least 0.5 of
# pgbench). Asserts nothing.
#
#   bench/training/run.sh
#   DURATION=5s CLIENTS=8 bench/training/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
COURSES=${COURSES:-500}
RECORDS=${RECORDS:-5000}

bench_need wrk openssl
bench_build -q qvserver
bench_init training
bench_start_services
bench_start_service training 'Bench#Train1'
bench_login

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# Courses with two stored files each; records of three students each (two
# passed, one failed), spread over the courses.
psql_db -c "
insert into filelist(filehash, miniofilename, originfilename, filetype, uploaddate, createuserid)
  select md5(g::text) || md5(g::text), 'tc' || g || '.pdf', 'course' || g || '.pdf', '.pdf', now(), 10000
  from generate_series(1, 2 * $COURSES) g;
insert into traincourse(code, name, classhour, isexamine, description, createuserid, modifyuserid)
  select 'c' || g, '课程' || g, 2, 1, '课程说明' || g, 10000, 10000 from generate_series(1, $COURSES) g;
insert into traincourse_file(billhid, fileid, createuserid)
  select c.id, f.id, 10000 from traincourse c
  join filelist f on f.miniofilename in ('tc' || (2 * c.id - 1) || '.pdf', 'tc' || (2 * c.id) || '.pdf');
insert into trainrecord_h(billnumber, billdate, dept_id, description, lecturer_id, traindate, tc_id, starttime,
                          endtime, classhour, isexamine, createuserid)
  select 'TR20240101' || lpad(g::text, 5, '0'), '20240101', 1, '记录' || g, 10000, '20240101',
         1 + g % $COURSES, '202401010900', '202401011000', 1, 1, 10000
  from generate_series(1, $RECORDS) g;
insert into trainrecord_b(hid, rownumber, student_id, starttime, endtime, classhour, examineres, examinescore,
                          createuserid)
  select h.id, r * 10, 10000, h.starttime, h.endtime, 1, case when r = 3 then 0 else 1 end, 80, 10000
  from trainrecord_h h cross join generate_series(1, 3) r;
analyze;"

bench_post_lua "$work/post.lua" "$token"

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $COURSES courses, $RECORDS records"
for route in tc/list tr/glrep; do
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" -d '{}' "$base/api/v1/$route" \
    >"$work/reply.json"
  python3 - "$work/reply.json" "$route" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
print("  /%s: %d lines, %d bytes" % (sys.argv[2], len(r["data"]), os.path.getsize(sys.argv[1])))
PY
done

# /tc/list: the list query; each course then comes from the record cache.
echo "select id, code, name, classhour, isexamine, description, create_time, createuserid, modifyuserid, modify_time, ts, dr from traincourse where dr=0 order by ts desc;" \
  >"$work/tc.sql"
bench_sql_of src/dao/pg/training/trainRecord.cpp kGLRep >"$work/glrep.sql"

for route in tc/list tr/glrep; do
  file=$work/tc.sql; [ "$route" = tr/glrep ] && file=$work/glrep.sql
  read -r s_rps s_p99 _ < <(bench_wrk "$base/api/v1/$route" "$CLIENTS" "$CLIENTS" "$work/post.lua")
  p_tps=$(bench_pgbench "$file" "$CLIENTS" "$CLIENTS")
  printf "%-34s %10s  %s\n" "/$route per s (warm)" "$s_rps" "p99 ${s_p99}ms"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done
