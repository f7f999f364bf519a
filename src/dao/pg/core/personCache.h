#pragma once
// The address book: the list of live persons and the person sync. The
// single-person reader and the Person record live in person.h.
#include <boost/describe.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "pkg/codec/record.h"
#include "pub/code.h"

namespace pg {

// The live users, the latest change first, each through the person cache;
// the preset administrator included. Answered as the JSON text of the list:
// cached copies are the records' own encoding and go in as they are, so a
// warm list is a concatenation rather than a decode and encode per person.
// Always appends one JSON array to out: on a failing person it holds the
// persons before it, and it is empty when the ids cannot be read.
pub::ResStatus AppendPersonsJson(std::string& out, std::string& err);

// The person sync: users changed after queryts, system users left out
// (though their changes move resultts).
struct PersonCache : ListSync<Person> {
    pub::ResStatus GetLatestPersons(std::string& err);
};
BOOST_DESCRIBE_STRUCT(PersonCache, (ListSync<Person>), ())

// Fills the persons of one list: each id is read once per list (through the
// person cache) and copied to every row that names it.
class PersonMemo {
public:
    // Fills p when its id is above 0; 0 or the reader's status.
    pub::ResStatus Fill(Person& p, std::string& err);

private:
    std::unordered_map<int32_t, Person> seen_;
};

}  // namespace pg

// The codec of these records, compiled once in personCache.cpp.
extern template struct codec::Record<pg::PersonCache>;
