/*
 * Ids of zero or below skip the read, so an unset embedded record counts as filled.
 */
#include "dao/pg/core/fill.h"

namespace pg {

pub::ResStatus FillPerson(Person& p, std::string& err) {
    if (p.id <= 0) return pub::StatusOK;
    return p.GetPersonInfoByID(err);
}

pub::ResStatus FillFile(File& f, std::string& err) {
    if (f.fileid <= 0) return pub::StatusOK;
    return f.GetFileInfoByID(err);
}

}  // namespace pg
