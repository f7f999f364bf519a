#pragma once
// Executive items: the single checks a worker performs on a scene item, each
// with its result type, default and problem values and risk level. Template
// rows, execute-doc rows and disposal docs embed them through the record
// cache "eid:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/archives/dataType.h"
#include "dao/pg/archives/exectiveItemClass.h"
#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/archives/riskLevel.h"
#include "dao/pg/archives/userDefineClass.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct ExectiveItem {
    int32_t id = 0;
    std::string code;
    std::string name;
    SimpEIClass itemclass;  // of a request only the id counts
    std::string description;
    int16_t status = 0;
    QvDataType resulttype;  // of a request only the id counts; readers copy the type's texts
    UserDefineClass udc;    // the class a value of type 550 is picked from; of a request only the id
    std::string defaultvalue;
    std::string defaultvaluedisp;
    int16_t ischeckerror = 0;
    std::string errorvalue;
    std::string errorvaluedisp;
    int16_t isrequirefile = 0;
    int16_t isonsitephoto = 0;
    RiskLevel risklevel;  // of a request only the id counts
    codec::Timestamp createdate;
    Person createuser;
    codec::Timestamp modifydate;
    Person modifyuser;
    codec::Timestamp ts;
    int16_t dr = 0;

    // 0, 11000, 90903 (a class, user-defined class or risk level id that
    // names no record), 90902.
    pub::ResStatus Add(std::string& err);
    // 0, 11000, 11001 (a used item keeps its result type), 90903, 10001,
    // 90902 (also for an item with no live row).
    pub::ResStatus Edit(std::string& err);
    // 0, 80006, 80011, 80014, 10001, 90902.
    pub::ResStatus Delete(std::string& err);
    // 0 when no other live item has the code, 11000 when one has, 90902.
    pub::ResStatus CheckCodeExist(std::string& err) const;
    // 0, or the first reference found (80006, 80011, 80014), or 90902.
    pub::ResStatus CheckUsed(std::string& err) const;
    // Fills the item whose id is set (deleted ones too) through the record
    // cache: 0, 90902 when no row has the id, or the status of a link's fill.
    pub::ResStatus GetInfoByID(std::string& err);
    void DelFromLocalCache() const;
};
BOOST_DESCRIBE_STRUCT(ExectiveItem, (),
                      (id, code, name, itemclass, description, status, resulttype, udc, defaultvalue,
                       defaultvaluedisp, ischeckerror, errorvalue, errorvaluedisp, isrequirefile, isonsitephoto,
                       risklevel, createdate, createuser, modifydate, modifyuser, ts, dr))

// The live items, the latest change first (90904 and none when empty).
std::pair<std::vector<ExectiveItem>, pub::ResStatus> GetEIDsList(std::string& err);
// Deletes every item of the list in one transaction, or none.
pub::ResStatus DeleteEIDs(const std::vector<ExectiveItem>& items, int32_t modifyUserId, std::string& err);

// The item sync.
struct EIDCahce : ListSync<ExectiveItem> {
    pub::ResStatus GetEIDCache(std::string& err);
};
BOOST_DESCRIBE_STRUCT(EIDCahce, (ListSync<ExectiveItem>), ())

const UseCheck& EIDUseCheck();

}  // namespace pg

// The codec and row reader of these records, and the fill of a shared link
// to an executive item, compiled once in exectiveItemDoc.cpp.
extern template pub::ResStatus pg::FillShared<pg::ExectiveItem, &pg::ExectiveItem::GetInfoByID, &pub::DocEID>(
    codec::Shared<pg::ExectiveItem>&, std::string&);
extern template struct codec::Record<pg::ExectiveItem>;
extern template struct codec::Record<pg::EIDCahce>;
extern template struct pg::RowReader<pg::ExectiveItem>;
