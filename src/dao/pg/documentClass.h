#pragma once
// Document classes: the tree under which the library files its documents.
// Documents embed their class through the record cache "simpdc:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/person.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

// A class with its parent as an id.
struct SimpDocClass {
    int32_t id = 0;
    std::string name;
    std::string description;
    int32_t fatherid = 0;
    int16_t status = 0;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Fills the class whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a person fill's status.
    pub::ResStatus GetSDCInfoByID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpDocClass, (),
                      (id, name, description, fatherid, status, createdate, createuser, modifydate, modifyuser, ts, dr))

}  // namespace pg
