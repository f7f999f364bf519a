#pragma once
// Document classes: the tree under which the library files its documents.
// Documents embed their class through the record cache "simpdc:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// The live classes, the latest change first, each parent filled (90904 and
// none when empty; a parent id that names no class ends the list with 90902).
std::pair<std::vector<DocumentClass>, pub::ResStatus> GetDCList(std::string& err);
// The same as short records.
std::pair<std::vector<SimpDocClass>, pub::ResStatus> GetSimpDCList(std::string& err);
// Deletes every class of the list in one transaction, or none.
pub::ResStatus DeleteDCs(const std::vector<DocumentClass>& classes, int32_t modifyUserId, std::string& err);
// The descendants of class id within list, depth first in list order.
std::vector<SimpDocClass> FindSimpDCChildrens(const std::vector<SimpDocClass>& list, int32_t id);

// The class sync.
struct SimpDCCache : ListSync<SimpDocClass> {
    pub::ResStatus GetSimpDCCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpDCCache, (ListSync<SimpDocClass>), ())

const UseCheck& DCUseCheck();

}  // namespace pg

// The codec and row reader of these records, compiled once in documentClass.cpp.
extern template struct codec::Record<pg::SimpDocClass>;
extern template struct codec::Record<pg::SimpDCCache>;
extern template struct codec::Record<pg::DocumentClass>;
extern template struct pg::RowReader<pg::SimpDocClass>;
