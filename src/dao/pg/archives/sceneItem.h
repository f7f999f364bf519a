#pragma once
// Scene items: the objects on site that checks are made on (equipment, areas,
// positions). Each belongs to a scene item class, names two departments and a
// responsible person, and carries ten custom fields whose values are
// user-defined archive records. Work orders, execute docs, disposal docs and
// calendar events embed the filled item through the record cache "si:<id>".
//
// The ten custom fields are described by one option each (display name,
// bound class, default archive, enable flag); options are seeded once and
// only ever edited.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/rows.h"
#include "dao/pg/org/department.h"
#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/sceneItemClass.h"
#include "dao/pg/archives/userDefineClass.h"
#include "dao/pg/archives/userDefineDoc.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/codec.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct SceneItem {
    int32_t id = 0;
    std::string code;  // unique among the live items of one class
    std::string name;
    std::string description;
    // On writes only the ids of the links count. Lists name the same few
    // classes, departments and archives thousands of times: those links
    // share one copy.
    codec::Shared<SimpSIC> itemclass;
    codec::Shared<SimpDept> subdept;   // the department the item belongs to
    codec::Shared<SimpDept> respdept;  // the responsible department
    Person respperson;
    int16_t status = 0;
    int16_t finishflag = 0;
    std::string finishdate;  // stored and returned as posted
    double longitude = 0;
    double latitude = 0;
    codec::Shared<UserDefineDoc> udf1;
    codec::Shared<UserDefineDoc> udf2;
    codec::Shared<UserDefineDoc> udf3;
    codec::Shared<UserDefineDoc> udf4;
    codec::Shared<UserDefineDoc> udf5;
    codec::Shared<UserDefineDoc> udf6;
    codec::Shared<UserDefineDoc> udf7;
    codec::Shared<UserDefineDoc> udf8;
    codec::Shared<UserDefineDoc> udf9;
    codec::Shared<UserDefineDoc> udf10;
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Inserts the item (creator = createuser.id) and sets id: 0, 10600, a
    // linked record's refusal (see CheckLinks in the .cpp), 90902.
    pub::ResStatus Add(std::string& err);
    // Updates it under the change-stamp guard: 0, 10600, a linked record's
    // refusal, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
    // Marks it deleted after the use check: 0, 80010, 80011, 80014, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live item of the posted class has the code, 10600, 90902.
    pub::ResStatus CheckCodeExist(std::string& err) const;
    // 0, or the status of the first live document that names the item, or 90902.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Fills the item whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or a linked record's status.
    pub::ResStatus GetInfoByID(std::string& err);
    // Fills the linked records of an item whose ids are set, each through its
    // own reader: class, the two departments, the responsible person,
    // udf1..udf10, creator, modifier. The first failing reader's status ends it.
    pub::ResStatus GetAttachInfo(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(SceneItem, (),
                      (id, code, name, description, itemclass, subdept, respdept, respperson, status, finishflag,
                       finishdate, longitude, latitude, udf1, udf2, udf3, udf4, udf5, udf6, udf7, udf8, udf9, udf10,
                       createdate, createuser, modifydate, modifyuser, ts, dr))

// The live items, filled, the latest change first (90904 and none when empty).
std::pair<std::vector<SceneItem>, pub::ResStatus> GetSIs(std::string& err);
// Deletes every item of the list in one transaction, or none.
pub::ResStatus DeleteSIs(const std::vector<SceneItem>& items, int32_t modifyUserId, std::string& err);

// The scene item sync.
struct SceneItemCache : ListSync<SceneItem> {
    pub::ResStatus GetSICache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SceneItemCache, (ListSync<SceneItem>), ())

const UseCheck& SIUseCheck();

// One small index per custom field over the live items holding a value in
// it, so that an option's ismodify answers without reading every item
// (created when missing, at start).
std::string EnsureSIIndexes();

// ---- custom-field options ---------------------------------------------------

struct SceneItemOption {
    int32_t id = 0;            // 1..10
    std::string code;          // "udf1".."udf10": names the item column; never written
    std::string name;          // fixed; never written
    std::string displayname;
    UserDefineClass udc;       // the class whose archives the field takes; on writes only the id counts
    UserDefineDoc defaultvalue;  // on writes only the id counts
    int16_t enable = 0;
    int16_t ismodify = 0;      // worked out on every read: a live item holds a value in the column
    codec::Timestamp createdate;
    Person createuser;         // only its id is given
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Sets ismodify from the live items' values in the option's column: 0,
    // or 90902 (also for a code that names no custom field).
    pub::ResStatus CheckIsModify(std::string& err);
    // Updates display name, class, default archive and enable flag under the
    // change-stamp guard (modifier = modifyuser.id): 0, 10001, 90902.
    pub::ResStatus Edit(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SceneItemOption, (),
                      (id, code, name, displayname, udc, defaultvalue, enable, ismodify, createdate, createuser,
                       modifydate, modifyuser, ts, dr))

// Every option, filled, the latest change first. No option at all, or a
// failed read, answers no list (null); a failing fill answers the options
// before it.
std::pair<std::optional<std::vector<SceneItemOption>>, pub::ResStatus> GetSIOs(std::string& err);

// The option sync.
struct SceneItemOptionCache : ListSync<SceneItemOption> {
    pub::ResStatus GetSIOCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SceneItemOptionCache, (ListSync<SceneItemOption>), ())

}  // namespace pg

// The codec and row reader of these records, and the fill of a shared link
// to a scene item, compiled once in sceneItem.cpp.
extern template pub::ResStatus pg::FillShared<pg::SceneItem, &pg::SceneItem::GetInfoByID, &pub::DocSI>(
    codec::Shared<pg::SceneItem>&, std::string&);
extern template struct codec::Record<pg::SceneItem>;
extern template struct codec::Record<pg::SceneItemCache>;
extern template struct codec::Record<pg::SceneItemOption>;
extern template struct codec::Record<pg::SceneItemOptionCache>;
extern template struct pg::RowReader<pg::SceneItem>;
extern template struct pg::RowReader<pg::SceneItemOption>;
