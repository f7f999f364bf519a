#include "dao/pg/core/filter_run.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "setting/setting.h"

namespace pg {

namespace detail {

namespace {

int32_t MaxRecord() { return setting::Conf.PqConfig ? setting::Conf.PqConfig->MaxRecord : 0; }

// A filtered statement's text depends only on the shape of the caller's
// condition (its values are parameters), so each shape is prepared once per
// connection as the constant statements are: planning it on every request
// costs more than running it. The process names at most kMaxShapes shapes;
// later ones run unprepared, so no stream of odd conditions grows every
// connection's prepared statements without end. Empty when there is no name.
std::string ShapeName(const std::string& sql) {
    static constexpr size_t kMaxShapes = 256;
    static std::mutex mu;
    static std::unordered_map<std::string, std::string> names;
    std::lock_guard lock(mu);
    if (auto it = names.find(sql); it != names.end()) return it->second;
    if (names.size() >= kMaxShapes) return {};
    return names.emplace(sql, "filter." + std::to_string(names.size())).first->second;
}

pqxx::result ExecShaped(pqxx::transaction_base& tx, const std::string& sql, const std::vector<std::string>& params) {
    const std::string name = ShapeName(sql);
    if (name.empty()) return tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    tx.conn().prepare(name, sql);
    return tx.exec_prepared(name, pqxx::prepare::make_dynamic_params(params));
}

// " limit $n offset $n+1" after the last parameter, with its two values.
void AppendLimit(std::string& sql, std::vector<std::string>& params, int32_t perpage, int64_t offset) {
    const size_t k = params.size();
    sql.append(" limit $").append(std::to_string(k + 1)).append("::bigint offset $");
    sql.append(std::to_string(k + 2)).append("::bigint");
    params.push_back(std::to_string(perpage));
    params.push_back(std::to_string(offset));
}

// The page's statement: the list's rows under the condition, in their order,
// cut by the limit and wrapped as the list declares.
std::string PageSql(const FilteredList& list, const Condition& cond, int baseParams,
                    std::vector<std::string>& params, int32_t perpage, int64_t offset) {
    std::string sql(list.pageHead);
    sql += JoinCondition(list.dataSql, cond, baseParams);
    sql.append(list.orderBy);
    AppendLimit(sql, params, perpage, offset);
    sql.append(list.pageTail);
    return sql;
}

// The read-only repeatable-read transaction of a page, whose statements run
// on their generic plans. A limit and offset given as parameters make the
// generic plan of a page look costlier than one planned for the values, so
// the server would plan the page again on every call, which costs more than
// reading it; the generic plan is the count's own plan with a limit on top.
// The setting goes with the transaction's first round trip (the text after
// the isolation level ends up in its BEGIN command).
class PageReadTransaction final : public pqxx::internal::basic_transaction {
public:
    explicit PageReadTransaction(pqxx::connection_base& c)
        : pqxx::internal::namedclass{"PageReadTransaction", ""},
          pqxx::internal::basic_transaction(
              c, "REPEATABLE READ READ ONLY; SET LOCAL plan_cache_mode = force_generic_plan", pqxx::read_write) {
        Begin();
    }
    ~PageReadTransaction() noexcept override { End(); }
};

// A page that exists is read in one statement: the count rides on its rows
// as an uncorrelated subquery over the page, which the server runs once.
// (Put beside the page's own columns instead, the count would be carried
// through the sort of every matching row.) False, with nothing set, when the
// page read no row (nothing matched, or a page past the end): the count
// then decides, in the same snapshot.
bool PageAtOnce(pqxx::transaction_base& tx, const FilteredList& list, const Condition& cond, int baseParams,
                std::vector<std::string> params, const PagingQueryParams& paging, PageResult& result,
                pqxx::result& rows) {
    const int64_t want = paging.page < 0 ? 0 : paging.page;
    std::string sql = "select counted.*, (" + JoinCondition(list.countSql, cond, baseParams) + ") from (";
    sql += PageSql(list, cond, baseParams, params, paging.perpage, want * paging.perpage);
    // No outer order: the rows are scanned as they come, in their own order.
    sql += ") as counted";
    pqxx::result r = ExecShaped(tx, sql, params);
    if (r.empty()) return false;
    // The count is the last column, unnamed, so no member of a record takes it.
    result.count = r[0][r.columns() - 1].as<int64_t>();
    result.page = static_cast<int32_t>(want);
    rows = std::move(r);
    return true;
}

}  // namespace

pub::ResStatus RunFiltered(const FilteredList& list, const Condition& cond, const std::vector<std::string>& base,
                           const PagingQueryParams* paging, PageResult& result, pqxx::result& rows, std::string& err) {
    const int baseParams = static_cast<int>(base.size());
    std::vector<std::string> params = base;
    params.insert(params.end(), cond.Params().begin(), cond.Params().end());

    Lease c = Acquire(err);
    if (!c) return pub::StatusInternalError;
    std::string_view step = list.countStep;
    try {
        // One snapshot for both queries: the rows read are the rows counted.
        using Owned = std::unique_ptr<pqxx::transaction_base>;
        Owned owned = c.BeginWith([paging](pqxx::connection& conn) -> Owned {
            if (paging) return std::make_unique<PageReadTransaction>(conn);
            return std::make_unique<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>(conn);
        });
        pqxx::transaction_base& tx = *owned;
        if (paging && PageAtOnce(tx, list, cond, baseParams, params, *paging, result, rows)) {
            tx.commit();
            if (list.capped && result.count > MaxRecord()) {
                rows = {};
                result.page = 0;
                return pub::StatusOverRecord;
            }
            return pub::StatusOK;
        }
        // A first page without rows is a list without rows: counting them
        // would only scan the same rows again.
        if (paging && paging->page <= 0) {
            result.count = 0;
            return pub::StatusResNoData;
        }
        const pqxx::result n = list.countTakesBase
                                   ? ExecShaped(tx, JoinCondition(list.countSql, cond, baseParams), params)
                                   : ExecShaped(tx, JoinCondition(list.countSql, cond, 0), cond.Params());
        result.count = n.empty() || n[0][0].is_null() ? 0 : n[0][0].as<int64_t>();
        if (result.count == 0) return pub::StatusResNoData;
        if (list.capped && result.count > MaxRecord()) return pub::StatusOverRecord;

        step = list.dataStep;
        std::string sql;
        if (paging) {
            const PageServed p = ServePage(paging->page, paging->perpage, result.count);
            result.page = p.page;
            sql = PageSql(list, cond, baseParams, params, paging->perpage, p.offset);
        } else {
            sql = list.pageHead;
            sql += JoinCondition(list.dataSql, cond, baseParams);
            sql.append(list.orderBy);
            sql.append(list.pageTail);
        }
        rows = ExecShaped(tx, sql, params);
        tx.commit();
    } catch (const std::exception& e) {
        err = Fail(list.operation, step, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace detail

}  // namespace pg
