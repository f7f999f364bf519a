#pragma once
// Executive item classes: the tree that classifies executive items. Items
// embed their class through the record cache "simpeic:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/tree.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

// A class with its parent as an id.
struct SimpEIClass : TreeClass<int32_t> {
    // Fills the class whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a person fill's status.
    pub::ResStatus GetEICInfoByID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpEIClass, (TreeClass<int32_t>), ())

// A class with its parent as a record (only its id is read on writes).
// Statuses: name, own parent, loop; use check (10900, 10901, 10902; 10903, 80001 ...).
using ExectiveItemClass = TreeRecord<SimpEIClass>;

}  // namespace pg

// The codec and row reader of these records, compiled once in exectiveItemClass.cpp.
extern template struct codec::Record<pg::SimpEIClass>;
extern template struct codec::Record<pg::ListSync<pg::SimpEIClass>>;
extern template struct codec::Record<pg::ExectiveItemClass>;
extern template struct pg::RowReader<pg::SimpEIClass>;
