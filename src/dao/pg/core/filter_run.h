#pragma once
// The filtered-list runner: reads the client's condition with the route's
// fields, counts with the list's own condition and the filter, applies the
// record cap of the configuration (postgresql.max_record), then reads the rows
// with the identical condition. Includes libpqxx: include it only from entity
// .cpp files.
//
// A list declares itself once:
//
//   constexpr pg::Field kWOListFields[] = {{"h.billdate", pg::FieldKind::String}, ...};
//   constexpr pg::FilteredList kWOList{
//       .operation = "GetWOList",
//       .fields = kWOListFields,
//       .countSql = "select count(h.id) from workorder_h as h where (h.dr = 0)",
//       .dataSql = "select h.id, h.billnumber, ... from workorder_h as h where (h.dr = 0)",
//       .orderBy = " order by h.billdate desc, h.id desc",
//       .scanStep = "woList.Next() woList.Scan",
//   };
//
// and runs it:
//
//   std::optional<std::vector<WorkOrder>> list;
//   pub::ResStatus st = pg::RunFilteredList(kWOList, q.querystring, {}, list, err);
//
// The list's own condition is the last clause of both queries, "where (...)",
// with its own parameters $1..$k passed as `base` (text; the server takes
// each one's type from where it stands). The filter is appended as
// " and (<condition>)", numbered from $k+1, so no client "or" can widen the
// list's own test. The order by follows the condition.
//
// Statuses: 90903 refused condition (nothing runs); 90904 no row; 90905 more
// rows than max_record (unless the list is not capped); 90902 database failure, logged once as
// "<operation> <step> failed" with the field `error`. `out` stays empty (the
// reply's `data` is null) unless rows were read.
#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dao/pg/core/filter.h"
#include "dao/pg/core/pool.h"
#include "dao/pg/core/rowreader.h"
#include "pub/code.h"

namespace pg {

struct FilteredList {
    std::string_view operation;  // the list function's name in its log lines
    FieldSet fields;             // what the client's condition may name
    std::string_view countSql;   // one row, one column: the number of rows
    std::string_view dataSql;    // the rows, under the same joins and test
    std::string_view orderBy{};  // " order by ..." or empty
    // A page's rows may be wrapped, so that what is costly per row is read for
    // that page's rows only: pageHead + the limited rows + pageTail, where
    // head and tail name the rows "page" (a subquery, or a CTE that the tail
    // reads more than once), select "page.*" and more, and give their order
    // again. A list read whole is wrapped the same way, all its rows being
    // its one page. Empty: the rows as they are.
    std::string_view pageHead{};
    std::string_view pageTail{};
    bool countTakesBase = true;  // false: the count names none of `base` (the filter starts at $1)
    bool capped = true;          // false: no max_record test, every row counted is read
    std::string_view countStep = "db.QueryRow(checkSql)";
    std::string_view dataStep = "db.Query";
    std::string_view scanStep = "rows.Next() rows.Scan";
};

// The outcome of a paged list.
struct PageResult {
    int64_t count = 0;  // rows matched (0 unless the count ran)
    int32_t page = 0;   // page served (0 unless rows were read)
};

namespace detail {

// Count, cap and data query in one read-only snapshot. With `paging`, the
// rows are cut by "limit perpage offset page x perpage" after the order by
// and wrapped in the list's pageHead and pageTail; a page that exists comes
// with its count in one statement. Fills `count` once counted and `rows` on
// success.
pub::ResStatus RunFiltered(const FilteredList& list, const Condition& cond, const std::vector<std::string>& base,
                           const PagingQueryParams* paging, PageResult& result, pqxx::result& rows, std::string& err);

template <class T>
pub::ResStatus ReadFiltered(const FilteredList& list, const pqxx::result& rows, std::vector<T>& out,
                            std::string& err) {
    try {
        out = ReadRows<T>(rows);
    } catch (const std::exception& e) {
        err = Fail(list.operation, list.scanStep, e);
        return pub::StatusInternalError;
    }
    return pub::StatusOK;
}

}  // namespace detail

// Runs the list under a condition the service built itself.
template <class T>
pub::ResStatus RunFilteredList(const FilteredList& list, const Condition& cond, const std::vector<std::string>& base,
                               std::optional<std::vector<T>>& out, std::string& err) {
    out.reset();
    PageResult res;
    pqxx::result rows;
    if (auto st = detail::RunFiltered(list, cond, base, nullptr, res, rows, err); st != pub::StatusOK) return st;
    std::vector<T> got;
    if (auto st = detail::ReadFiltered(list, rows, got, err); st != pub::StatusOK) return st;
    out = std::move(got);
    return pub::StatusOK;
}

// Runs the list under the client's condition text.
template <class T>
pub::ResStatus RunFilteredList(const FilteredList& list, std::string_view querystring,
                               const std::vector<std::string>& base, std::optional<std::vector<T>>& out,
                               std::string& err) {
    out.reset();
    Condition cond;
    if (!ReadCondition(querystring, list.fields, cond).empty()) return pub::StatusResReject;
    return RunFilteredList(list, cond, base, out, err);
}

// The list under the client's condition as a handler replies it: the rows
// (none unless read) with the status. `err` is cleared first.
template <class T>
std::pair<std::optional<std::vector<T>>, pub::ResStatus> FilteredRows(const FilteredList& list,
                                                                     std::string_view querystring, std::string& err) {
    err.clear();
    std::optional<std::vector<T>> out;
    pub::ResStatus st = RunFilteredList(list, querystring, {}, out, err);
    return {std::move(out), st};
}

// One page of the list under the client's condition: 90903 for a page size
// below 1 or a refused condition (nothing runs); the page rule of ServePage.
// `out` is cleared first and holds the page's rows on success; `result` the
// count (once counted) and the page served. `also`, when given, takes the
// same rows read as another record: what a page's wrapper adds beside the
// list's own record.
template <class T, class U = T>
pub::ResStatus RunFilteredPage(const FilteredList& list, const PagingQueryParams& req,
                               const std::vector<std::string>& base, std::vector<T>& out, PageResult& result,
                               std::string& err, std::vector<U>* also = nullptr) {
    out.clear();
    result = {};
    if (CheckPageSize(req.perpage) != pub::StatusOK) return pub::StatusResReject;
    Condition cond;
    if (!ReadCondition(req.querystring, list.fields, cond).empty()) return pub::StatusResReject;
    pqxx::result rows;
    PageResult res;
    pub::ResStatus st = detail::RunFiltered(list, cond, base, &req, res, rows, err);
    result.count = res.count;
    if (st != pub::StatusOK) return st;
    if (st = detail::ReadFiltered(list, rows, out, err); st != pub::StatusOK) return st;
    if (also != nullptr)
        if (st = detail::ReadFiltered(list, rows, *also, err); st != pub::StatusOK) return st;
    result.page = res.page;
    return pub::StatusOK;
}

}  // namespace pg
