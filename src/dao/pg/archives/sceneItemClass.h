#pragma once
// Scene item classes: the tree that classifies scene items. Scene items
// embed their class through the record cache "simpsic:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/tree.h"
#include "pub/code.h"

namespace pg {

// A class with its parent as an id.
struct SimpSIC : TreeClass<int32_t> {
    // Fills the class whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a person fill's status.
    pub::ResStatus GetSSICInfoByID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpSIC, (TreeClass<int32_t>), ())

// A class with its parent as a record (only its id is read on writes).
// Statuses: name, own parent, loop; use check (10500, 10501, 10502; 10503, 80009 ...).
using SceneItemClass = TreeRecord<SimpSIC>;

}  // namespace pg
