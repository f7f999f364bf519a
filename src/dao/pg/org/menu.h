#pragma once
// The menu catalogue: the web client's two-level navigation tree, built into
// the program, and the entries that every user gets.
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"

namespace pg {

// One menu entry. Entries read back from the database carry an empty
// AddFromVersion; catalogue entries carry the schema version that added them.
struct SystemMenu {
    int32_t id = 0;
    int32_t fatherid = 0;
    std::string title;
    std::string path;
    std::string icon;
    std::string component;
    bool selected = false;
    bool indeterminate = false;
    std::string AddFromVersion;
};
BOOST_DESCRIBE_STRUCT(SystemMenu, (), (id, fatherid, title, path, icon, component, selected, indeterminate, AddFromVersion))

using SystemMenus = std::vector<SystemMenu>;

// The full catalogue, 49 entries in ascending id.
extern const SystemMenus SysFunctionList;
// The entries of the public role (every user): 1, 10, 15, 9910, 9920.
extern const SystemMenus PublicFunctionList;

}  // namespace pg

// The codec and row reader of these records, compiled once in menu.cpp.
extern template struct codec::Record<pg::SystemMenu>;
extern template struct pg::RowReader<pg::SystemMenu>;
