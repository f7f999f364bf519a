#include "dao/pg/filter_run.h"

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
// connection's prepared statements without end.
pqxx::result ExecShaped(pqxx::transaction_base& tx, const std::string& sql, const std::vector<std::string>& params) {
    static constexpr size_t kMaxShapes = 256;
    static std::mutex mu;
    static std::unordered_map<std::string, std::string> names;
    std::string name;
    {
        std::lock_guard lock(mu);
        if (auto it = names.find(sql); it != names.end()) name = it->second;
        else if (names.size() < kMaxShapes) name = names.emplace(sql, "filter." + std::to_string(names.size())).first->second;
    }
    if (name.empty()) return tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    tx.conn().prepare(name, sql);
    return tx.exec_prepared(name, pqxx::prepare::make_dynamic_params(params));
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
        std::unique_ptr<pqxx::transaction_base> owned;
        if (paging) owned = std::make_unique<PageReadTransaction>(*c);
        else owned = std::make_unique<pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>>(*c);
        pqxx::transaction_base& tx = *owned;
        const pqxx::result n = list.countTakesBase
                                   ? ExecShaped(tx, JoinCondition(list.countSql, cond, baseParams), params)
                                   : ExecShaped(tx, JoinCondition(list.countSql, cond, 0), cond.Params());
        result.count = n.empty() || n[0][0].is_null() ? 0 : n[0][0].as<int64_t>();
        if (result.count == 0) return pub::StatusResNoData;
        if (list.capped && result.count > MaxRecord()) return pub::StatusOverRecord;

        step = list.dataStep;
        std::string sql = JoinCondition(list.dataSql, cond, baseParams);
        sql.append(list.orderBy);
        if (paging) {
            const PageServed p = ServePage(paging->page, paging->perpage, result.count);
            result.page = p.page;
            const size_t k = params.size();
            sql.append(" limit $").append(std::to_string(k + 1)).append("::bigint offset $");
            sql.append(std::to_string(k + 2)).append("::bigint");
            params.push_back(std::to_string(paging->perpage));
            params.push_back(std::to_string(p.offset));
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
