#pragma once
// Document classes: the tree under which the library files its documents.
// Documents embed their class through the record cache "simpdc:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/tree.h"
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
