#pragma once
// Rows that all name one linked record of 1 KB, as large lists do: their
// answer goes out in parts, the shared record sent from where it lies.
#include <boost/describe.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/codec/codec.h"

namespace linked {

struct Linked {
    int32_t id = 0;
    std::string text;
};
BOOST_DESCRIBE_STRUCT(Linked, (), (id, text))
struct Row {
    int32_t id = 0;
    codec::Shared<Linked> link;
};
BOOST_DESCRIBE_STRUCT(Row, (), (id, link))

inline std::vector<Row> Rows(size_t n) {
    Row row;
    row.link.Hold(Linked{7, std::string(1024, 'x')});
    std::vector<Row> rows(n, row);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].id = static_cast<int32_t>(i);
    return rows;
}

}  // namespace linked
