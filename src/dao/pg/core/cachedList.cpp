#include "dao/pg/core/cachedList.h"

#include <exception>
#include <string_view>

#include "dao/cache/cache.h"
#include "dao/pg/core/pool.h"

namespace pg {

namespace {

bool LooksLikeObject(std::string_view v) { return v.size() >= 2 && v.front() == '{' && v.back() == '}'; }

}  // namespace

pub::ResStatus AppendCachedList(const pub::DocType& doc, const Stmt& idsStmt, const char* queryFailed,
                                const char* rowFailed, std::string& out, const AppendRecordFn& read,
                                std::string& err) {
    err.clear();
    std::vector<int32_t> ids;
    {
        Lease c = Acquire(err);
        if (!c) {
            out += "[]";
            return pub::StatusInternalError;
        }
        const char* step = queryFailed;
        try {
            pqxx::result r = c.Read([&](pqxx::connection& conn) {
                pqxx::nontransaction tx(conn);
                return Exec(tx, idsStmt);
            });
            step = rowFailed;
            ids.reserve(r.size());
            for (const auto& row : r) ids.push_back(row[0].as<int32_t>());
        } catch (const std::exception& e) {
            err = Fail(step, e);
            out += "[]";
            return pub::StatusInternalError;
        }
    }
    if (ids.empty()) {
        out += "[]";
        return pub::StatusResNoData;
    }

    const size_t start = out.size();
    out += '[';
    // One pass over the cache for the whole list; a failed read counts as misses.
    pub::ResStatus st = pub::StatusOK;
    bool damaged = false;
    cache::ReadMany(doc, ids, [&](size_t i, const std::string_view* v) {
        if (st != pub::StatusOK || damaged) return;
        const size_t mark = out.size();
        if (i > 0) out += ',';
        if (v) {
            // The entry is locked while we look at it: copy, never call back into the cache.
            if (LooksLikeObject(*v)) out += *v;
            else damaged = true;
            return;
        }
        if ((st = read(out, ids[i])) != pub::StatusOK) out.resize(mark);
    });
    if (damaged) {
        // Rare: some copy is not an object. Go again one record at a time,
        // dropping each damaged copy so that its record is read again.
        out.resize(start);
        out += '[';
        st = pub::StatusOK;
        std::string cached;
        for (size_t i = 0; i < ids.size() && st == pub::StatusOK; ++i) {
            const size_t mark = out.size();
            if (i > 0) out += ',';
            int32_t exist = 0;
            const bool got = cache::Get(doc, ids[i], exist, cached).empty() && exist == 1;
            if (got && LooksLikeObject(cached)) {
                out += cached;
                continue;
            }
            if (got) cache::Del(doc, ids[i]);
            if ((st = read(out, ids[i])) != pub::StatusOK) out.resize(mark);
        }
    }
    out += ']';
    return st;
}

}  // namespace pg
