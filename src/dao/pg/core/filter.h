#pragma once
// The list filter: the condition text that the web client composes from the
// user's terms (logic, field, comparison, value), read into a parameterised
// condition that joins a list's own query.
//
// Wire form, as the client writes it: terms separated by "and" / "or" (the
// first term has none), each "field operator operand ", e.g.
//
//   h.billdate >= '20240506' and h.billdate <= '20240512' and h.status = 1
//   b.ep_id = 7 or h.billnumber ilike '%wo-2024%'
//   h.dept_id is null 0
//
// Safety: field names and operator text in the SQL come only from the route's
// field table and the fixed operator list below; every operand becomes a bound
// parameter ($n). A text that fails to read in any part is refused as a whole.
//
// Declaring a list (in the entity's .cpp):
//
//   constexpr pg::Field kWOListFields[] = {
//       {"h.billdate", pg::FieldKind::String},
//       {"h.dept_id", pg::FieldKind::Object},
//       {"h.status", pg::FieldKind::Int},
//   };
//
// and running it with the runner of dao/pg/core/filter_run.h, which reads the
// text, counts, applies the record cap and reads the rows.
#include <boost/describe.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

// How a field's operand is written and bound.
enum class FieldKind {
    String,  // quoted text: 'abc' (dates 'YYYYMMDD', times 'YYYYMMDDHHmm'); bound as text
    Int,     // bare signed decimal integer; bound as bigint
    Number,  // bare decimal number (digits, optional fraction); bound as numeric
    Object,  // id of a picked record, a bare integer; bound as bigint
};

// One field a route exposes: its name exactly as it stands in the route's
// query (alias.column) and its kind. Field tables are static arrays.
struct Field {
    std::string_view name;
    FieldKind kind;
};
using FieldSet = std::span<const Field>;

// The ten comparisons.
enum class FilterOp : uint8_t { Eq, Ne, Lt, Gt, Le, Ge, ILike, NotILike, IsNull, IsNotNull };

// A condition ready to join a query: terms with their logic words, each
// rendered as "<field> <operator> $n" from the field table and the operator
// list; operand values kept apart as parameters. Built by ReadCondition, or
// directly by the service for the conditions it composes itself.
class Condition {
public:
    bool Empty() const { return terms_.empty(); }
    size_t TermCount() const { return terms_.size(); }

    // The SQL of the condition (no surrounding parentheses), placeholders
    // numbered from `first`. "" when empty.
    std::string Sql(int first = 1) const;
    // The operand values in placeholder order, as the text each is bound from.
    const std::vector<std::string>& Params() const { return params_; }

    // Appends a term ("and" before it unless it is the first; `orBefore`
    // joins it with "or"). `value` is the operand text in bound form (ignored
    // for the null tests); the caller vouches that it fits the field's kind.
    void Add(const Field& field, FilterOp op, std::string value = {}, bool orBefore = false);

private:
    struct Term {
        bool orBefore;
        FilterOp op;
        FieldKind kind;
        std::string_view field;  // points into a static field table
    };
    std::vector<Term> terms_;
    std::vector<std::string> params_;
};

// Bounds of a client's condition. A condition is a few terms picked on a
// form; beyond these it only makes the database work: a condition of tens of
// thousands of terms held a connection for minutes, and every contain test
// costs a comparison per row scanned (the review page scans every live doc
// for one that does not match), the longer its text the dearer. The text is
// refused before any SQL is built.
inline constexpr size_t kMaxConditionTerms = 64;
inline constexpr size_t kMaxConditionBytes = 4 << 10;
inline constexpr size_t kMaxContainTests = 4;   // ilike / not ilike terms
inline constexpr size_t kMaxContainChars = 64;  // characters of a contain test's text, '%' included

// Reads the client's condition text against a route's fields into `out`
// (cleared first). Returns "" on success, else why the text is refused (for
// tests and logs; the client is answered 90903). An empty or all-blank text
// gives an empty condition; a text beyond the bounds above is refused.
std::string ReadCondition(std::string_view text, FieldSet fields, Condition& out);

// `base` (a query whose last clause is its own "where (...)" test, holding
// `baseParams` placeholders) with " and (" + condition + ")" appended when the
// condition is not empty, its placeholders numbered from baseParams + 1.
std::string JoinCondition(std::string_view base, const Condition& cond, int baseParams);

// ---- paging ----------------------------------------------------------------

// The page a paged list serves. `page` is counted from 0.
struct PageServed {
    int32_t page = 0;
    int64_t offset = 0;  // rows skipped: page x perpage, in 64 bits
};

// Before any query: 90903 for a page size below 1, else 0.
inline pub::ResStatus CheckPageSize(int32_t perpage) {
    return perpage < 1 ? pub::StatusResReject : pub::StatusOK;
}

// The page served for a request of `page` with `perpage` (>= 1) rows per page
// over `count` rows: a page below 0 is page 0, a page past the last one is
// the last one (page 0 when fewer rows than a page).
PageServed ServePage(int32_t page, int32_t perpage, int64_t count);

// ---- request records -------------------------------------------------------

// Request of the filtered lists. The client sends the key as "queryString";
// keys are matched without regard to case.
struct QueryParams {
    std::string querystring;
};
BOOST_DESCRIBE_STRUCT(QueryParams, (), (querystring))

// Request of the paged filtered list.
struct PagingQueryParams {
    std::string querystring;
    int32_t page = 0;
    int32_t perpage = 0;
};
BOOST_DESCRIBE_STRUCT(PagingQueryParams, (), (querystring, page, perpage))

}  // namespace pg

// The codec of these records, compiled once in filter.cpp.
extern template struct codec::Record<pg::QueryParams>;
extern template struct codec::Record<pg::PagingQueryParams>;
