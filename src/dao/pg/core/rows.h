#pragma once
// The compiled entry point of one record's row reader (rowreader.h): the
// setter a result column writes through, found by the column's name. A
// record read from rows declares it compiled elsewhere, beside its codec:
//
//   extern template struct pg::RowReader<pg::RiskLevel>;
//
// and the file that owns the record compiles it once, with rowreader.h:
//
//   template struct pg::RowReader<pg::RiskLevel>;
//
// Record headers reach the handlers, so nothing of libpqxx is included here.
#include <functional>
#include <string_view>

namespace pqxx {
class field;
}  // namespace pqxx

namespace pg {

template <class T>
struct RowReader {
    // Writes a column's value into its member of the record.
    using Setter = std::function<void(T&, const pqxx::field&)>;
    // The setter for a column name, or an empty one when no member takes it.
    static Setter Resolve(std::string_view column);
};

}  // namespace pg
