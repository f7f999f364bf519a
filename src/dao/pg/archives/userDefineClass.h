#pragma once
// User-defined classes: lists of values the customer keeps. Each
// user-defined archive belongs to one; executive items and the custom
// fields of scene items name them. Embedded through the cache "udc:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>

#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct UserDefineClass : Archived<UserDefineClass> {
    int32_t id = 0;
    std::string name;
    std::string description;
    int16_t islevel = 0;  // written by edit only: a new class starts at 0
    int16_t status = 0;
    int32_t useddoc = 0;  // live archives of the class, counted on every table read
    codec::Timestamp createdate;
    Person createuser;
    Person modifyuser;
    codec::Timestamp modifydate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // The name is unique among live classes (10700). A cached copy keeps the
    // useddoc of the moment it was stored.
    pub::ResStatus GetUDCInfoByID(std::string& err) { return Read(err); }
};
BOOST_DESCRIBE_STRUCT(UserDefineClass, (),
                      (id, name, description, islevel, status, useddoc, createdate, createuser, modifyuser, modifydate,
                       ts, dr))
extern template struct Archived<UserDefineClass>;

}  // namespace pg

// The codec and row reader of these records, compiled once in userDefineClass.cpp.
extern template struct codec::Record<pg::UserDefineClass>;
extern template struct codec::Record<pg::ListSync<pg::UserDefineClass>>;
extern template struct pg::RowReader<pg::UserDefineClass>;
