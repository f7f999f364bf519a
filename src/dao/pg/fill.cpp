/*
 * Fills a person or a file from the database by its id, and answers OK without reading when the id
 * is zero or below.
 */
#include "dao/pg/fill.h"

namespace pg {

pub::ResStatus FillPerson(Person& p) {
    if (p.id <= 0) return pub::StatusOK;
    std::string err;
    return p.GetPersonInfoByID(err);
}

pub::ResStatus FillFile(File& f) {
    if (f.fileid <= 0) return pub::StatusOK;
    std::string err;
    return f.GetFileInfoByID(err);
}

}  // namespace pg
