#pragma once
// A user as other records show it: creator, modifier and confirmer of every
// row, and every person-valued field. A read-only projection of sysuser with
// the names of the user's department and operating post; it carries no
// password, lock flag or role.
#include <boost/describe.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "dao/pg/core/file.h"
#include "dao/pg/core/rows.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct Person {
    int32_t id = 0;  // the only field a caller sets before a fill
    std::string code;
    std::string name;
    File avatar;
    int32_t deptid = 0;
    std::string deptcode;
    std::string deptname;
    int16_t isoperator = 0;
    int32_t op_id = 0;
    std::string opname;
    std::string description;
    std::string mobile;
    std::string email;
    int16_t gender = 0;
    int16_t systemflag = 0;
    int16_t status = 0;
    codec::Timestamp createdate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Fills the record whose id is set, through the record cache "person:<id>".
    // Deleted users, departments and posts resolve like live ones. Returns 0,
    // 10100 when no user has the id, 90902 on a database failure or a cached
    // copy that does not decode, or the avatar reader's status; `err` gets the
    // error.
    pub::ResStatus GetPersonInfoByID(std::string& err);
    // The table read of GetPersonInfoByID without looking at the cache first;
    // it fills the cache as that does.
    pub::ResStatus LoadPersonInfo(std::string& err);

    // The record's JSON text as this process wrote it when the record was
    // filled; copies of a filled person share it, and a list that embeds the
    // same few people thousands of times writes it as it stands. It stands
    // for the id it was written for only: a caller that sets another id gets
    // the fields written again.
    const std::string* EncodedText() const { return text_ && textId_ == id ? text_.get() : nullptr; }
    // What keeps EncodedText() alive.
    std::shared_ptr<const void> EncodedTextOwner() const { return text_; }

private:
    void KeepText(std::string text);
    std::shared_ptr<const std::string> text_;
    int32_t textId_ = 0;
};
BOOST_DESCRIBE_STRUCT(Person, (),
                      (id, code, name, avatar, deptid, deptcode, deptname, isoperator, op_id, opname, description,
                       mobile, email, gender, systemflag, status, createdate, ts, dr))

}  // namespace pg

// The codec and row reader of these records, compiled once in person.cpp.
extern template struct codec::Record<pg::Person>;
extern template struct pg::RowReader<pg::Person>;
