#pragma once
// Scene item classes: the tree that classifies scene items. Scene items
// embed their class through the record cache "simpsic:<id>".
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

// The codec and row reader of these records, compiled once in sceneItemClass.cpp.
extern template struct codec::Record<pg::SimpSIC>;
extern template struct codec::Record<pg::ListSync<pg::SimpSIC>>;
extern template struct codec::Record<pg::SceneItemClass>;
extern template struct pg::RowReader<pg::SimpSIC>;
