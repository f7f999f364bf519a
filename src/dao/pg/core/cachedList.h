#pragma once
// Lists answered as JSON text through the record cache: each record's cached
// copy goes into the answer as it is, so a warm list is a concatenation
// rather than a decode and encode per record.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dao/pg/core/stmt.h"
#include "pub/code.h"
#include "pub/doctype.h"

namespace pg {

// Appends `read`'s record `id` to `out` after reading it from its table (and
// caching it): 0 or its status.
using AppendRecordFn = std::function<pub::ResStatus(std::string& out, int32_t id)>;

// Appends one JSON array of the records whose ids `ids` selects (no
// parameter), in its order: a cached copy of kind `doc` as it is, a record
// without one through `read`; a copy that is no JSON object is dropped and
// its record read again. No id: [] and 90904. The first failing read ends the
// array with the records before it and gives its status; a failed id query
// gives [] and 90902, logged as `queryFailed` or `rowFailed`.
pub::ResStatus AppendCachedList(const pub::DocType& doc, const Stmt& ids, const char* queryFailed,
                                const char* rowFailed, std::string& out, const AppendRecordFn& read,
                                std::string& err);

}  // namespace pg
