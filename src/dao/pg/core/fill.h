#pragma once
// Fills of the persons and files that roles, users and the landing page
// embed, each through its own reader (and so through the record cache). A
// record whose id is 0 stays as it is and counts as filled.
#include <string>

#include "dao/pg/core/file.h"
#include "dao/pg/core/person.h"
#include "pub/code.h"

namespace pg {

pub::ResStatus FillPerson(Person& p, std::string& err);
pub::ResStatus FillFile(File& f, std::string& err);

}  // namespace pg
