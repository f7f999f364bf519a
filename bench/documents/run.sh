#!/usr/bin/env bash
# The document library among 100,000 documents: a page of 10 of a class
# (warm record cache) and the document query report at 5,000 lines, each
# beside pgbench running the SQL that route runs, with the same client count
# in the same run. Prints the rates and their ratios (target: at least 0.5).
# Asserts nothing.
#
#   bench/documents/run.sh
#   DURATION=5s CLIENTS=8 bench/documents/run.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../lib.sh
. "$(dirname "$0")/../lib.sh"

DURATION=${DURATION:-10s}
CLIENTS=${CLIENTS:-8}
DOCS=${DOCS:-100000}
LINES=${LINES:-5000}
PAGE=${PAGE:-100}

bench_need wrk pgbench openssl
bench_build -q qvserver
bench_init documents
bench_start_services
bench_start_service documents 'Bench#Docs1'

psql_db() { psql -h "$PG_HOST" -p "$PG_PORT" -U "$PG_USER" -d "$db" -qAt "$@"; }

# The seeded class holds all but LINES documents, a second class the rest;
# every document has one attached file (one stored file record for all).
psql_db >/dev/null <<SQL
insert into documentclass(classname, description, createuserid) values ('report', 'bench', 10000);
insert into filelist(filekey, filehash, miniofilename, filetype, originfilename, uploaddate, createuserid)
  values (1, repeat('b', 64), 'bench.pdf', '.pdf', 'bench.pdf', current_timestamp, 10000);
insert into document(dc_id, name, edition, author, releasedate, tags, description, createuserid)
  select case when g <= $LINES then (select max(id) from documentclass) else 10000 end,
         'document ' || g, 'A/' || g % 7, 'author ' || g % 50, '20240301', 'bench', 'described', 10000
  from generate_series(1, $DOCS) g;
insert into document_file(billhid, fileid, createuserid)
  select id, (select max(id) from filelist), 10000 from document;
analyze;
SQL
report_class=$(psql_db -c "select max(id) from documentclass")
report_ids=$(psql_db -c "select string_agg(id::text, ',') from document where dc_id = $report_class and dr = 0")

bench_login
page_body="{\"dc\":{\"id\":10000},\"page\":$PAGE,\"perpage\":10}"
report_body="{\"queryString\":\"d.dc_id = $report_class \"}"
bench_post_lua "$work/page.lua" "$token" "$page_body"
bench_post_lua "$work/report.lua" "$token" "$report_body"

# One reply of each, checked; this also warms the record cache.
for pair in "doc/page|$page_body" "doc/rep|$report_body"; do
  route=${pair%%|*}
  curl -s -X POST -H "XClientType: tavrelweb" -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    -d "${pair#*|}" "$base/api/v1/$route" >"$work/reply.json"
  python3 - "$work/reply.json" "$route" <<'PY'
import json, os, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0, (r["status"], r["statusMsg"])
d = r["data"]
rows = d["docs"] if isinstance(d, dict) else d
assert all(len(x["files"]) == 1 for x in rows)
print("  /%s: %d records, %d bytes" % (sys.argv[2], len(rows), os.path.getsize(sys.argv[1])))
PY
done

# The SQL each route runs, as pgbench transactions.
python3 - "$work" "$report_class" "$PAGE" "$report_ids" <<'PY'
import re, sys
work, cls, page, ids = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
src = open("src/dao/pg/library/document.cpp").read()
def stmt(name):
    m = re.search(r'\{"%s",\s*((?:"[^"]*"\s*)+)\}' % re.escape(name), src)
    return "".join(re.findall(r'"([^"]*)"', m.group(1)))
with open(work + "/page.sql", "w") as f:
    f.write(stmt("doc.pagecount").replace("$1", "10000") + ";\n")
    f.write(stmt("doc.pageids").replace("$1", "10000").replace("$2", "10").replace("$3", str(page * 10)) + ";\n")
frm = re.search(r'#define QV_QD_FROM\s*\\\n((?:\s*"[^"]*"\s*\\?\n)+)', src).group(1)
frm = "".join(re.findall(r'"([^"]*)"', frm))
data = re.search(r'\.dataSql = ((?:\s*"[^"]*"\s*)+)QV_QD_FROM', src).group(1)
data = "".join(re.findall(r'"([^"]*)"', data))
cond = " and (d.dc_id = %s)" % cls
with open(work + "/report.sql", "w") as f:
    f.write("select count(d.id) as rowcount" + frm + cond + ";\n")
    f.write(data + frm + cond + ";\n")
    # The files of the lines, as the report reads them: one query for all.
    f.write("select id, billbid, billhid, fileid, create_time, createuserid, modify_time, modifyuserid, ts, dr "
            "from document_file where dr = 0 and billhid = any('{%s}'::int[]) order by id;\n" % ids)
PY

echo "$(nproc) cores, $CLIENTS clients, wrk -d$DURATION, $DOCS documents, report of $LINES lines"
for route in page rep; do
  lua=page; [ "$route" = rep ] && lua=report
  read -r s_rps s_p99 s_err _ < <(bench_wrk "$base/api/v1/doc/$route" "$CLIENTS" "$CLIENTS" "$work/$lua.lua")
  p_tps=$(bench_pgbench "$work/$lua.sql" "$CLIENTS" "$CLIENTS")
  printf "%-34s %10s  %s\n" "/doc/$route per s" "$s_rps" "p99 ${s_p99}ms, non-2xx $s_err"
  printf "%-34s %10s\n" "pgbench of its SQL per s" "$p_tps"
  printf "%-34s %10s  (target >= 0.5)\n" "ratio" "$(bench_ratio "$s_rps" "$p_tps")"
done
