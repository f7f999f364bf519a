#pragma once
// Document classes: the tree under which the library files its documents.
// Documents embed their class through the record cache "simpdc:<id>".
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
struct SimpDocClass : TreeClass<int32_t> {
    // Fills the class whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a person fill's status.
    pub::ResStatus GetSDCInfoByID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpDocClass, (TreeClass<int32_t>), ())

// A class with its parent as a record (only its id is read on writes).
// Statuses: name, own parent, loop; use check (11700, 11702, 10902; 11701, 80025).
using DocumentClass = TreeRecord<SimpDocClass>;

}  // namespace pg

// The codec and row reader of these records, compiled once in documentClass.cpp.
extern template struct codec::Record<pg::SimpDocClass>;
extern template struct codec::Record<pg::ListSync<pg::SimpDocClass>>;
extern template struct codec::Record<pg::DocumentClass>;
extern template struct pg::RowReader<pg::SimpDocClass>;
