#pragma once
// Departments: the organisation's units, held as a tree by their parent ids.
// Other records embed the short form SimpDept, filled through the record
// cache "simpdept:<id>".
#include <boost/describe.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dao/pg/core/archive.h"
#include "dao/pg/core/listsync.h"
#include "dao/pg/core/person.h"
#include "dao/pg/core/rows.h"
#include "dao/pg/core/usecheck.h"
#include "pkg/codec/record.h"
#include "pkg/codec/timestamp.h"
#include "pub/code.h"

namespace pg {

struct SimpDept {
    int32_t id = 0;
    std::string code;
    std::string name;
    int32_t fatherid = 0;
    Person leader;
    std::string description;
    int16_t status = 0;
    codec::Timestamp createdate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // Fills code, name, leader, description, status and ts of the department
    // whose id is set (deleted ones too), through the record cache. The
    // parent id, createdate and dr keep what the record held. Returns 0,
    // 10405 when no department has the id, 90902, or the leader fill's status.
    pub::ResStatus GetSimpDeptInfoByID(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpDept, (), (id, code, name, fatherid, leader, description, status, createdate, ts, dr))

struct Department {
    int32_t id = 0;
    std::string code;
    std::string name;
    SimpDept fatherid;  // on writes only its id counts
    Person leader;      // on writes only its id counts
    std::string description;
    int16_t status = 0;
    int32_t usedfather = 0;  // live child departments (full list only)
    int32_t usedperson = 0;  // live users of the department (full list only)
    codec::Timestamp createdate;
    Person createuser;
    Person modifyuser;
    codec::Timestamp modifydate;
    codec::Timestamp ts;
    int16_t dr = 0;

    // 0 when no other live department has the code, 10400 when one has, 90902.
    pub::ResStatus CheckDeptCodeExist(std::string& err) const;
    // Inserts the department (creator = createuser.id) and sets id.
    pub::ResStatus AddDept(std::string& err);
    // Updates it under the change-stamp guard (modifier = modifyuser.id).
    pub::ResStatus Edit(std::string& err);
    // The loop check of the tree: 0, 10401 (parent is itself), 10402 (parent
    // is a descendant, or the stored links already loop), 90904 or 90902.
    pub::ResStatus CheckFather(std::string& err) const;
    // Marks it deleted after the use check (modifier = modifyuser.id).
    pub::ResStatus Delete(std::string& err);
    // Drops the department's simpdept cache entry.
    void DelFromLocalCache() const;
    // 0, the status of the first use-check row that finds a reference, or 90902.
    pub::ResStatus CheckIsUsed(std::string& err) const;
};
BOOST_DESCRIBE_STRUCT(Department, (),
                      (id, code, name, fatherid, leader, description, status, usedfather, usedperson, createdate,
                       createuser, modifyuser, modifydate, ts, dr))

// The live departments with their links filled, the latest change first.
std::pair<std::vector<Department>, pub::ResStatus> GetDepts(std::string& err);
// The live departments as short records with the leader filled.
std::pair<std::vector<SimpDept>, pub::ResStatus> GetSimpDepts(std::string& err);
// All descendants of id within list, depth first in list order. A parent link
// that leads back to a department already visited sets `loop` and is not
// followed again.
std::vector<SimpDept> FindSimpDeptChildrens(const std::vector<SimpDept>& list, int32_t id, bool* loop = nullptr);
// Marks every department of the list deleted in one transaction, or none.
pub::ResStatus DeleteDepts(const std::vector<Department>& depts, int32_t modifyUserId, std::string& err);

// The department sync.
struct SimpDeptCache : ListSync<SimpDept> {
    pub::ResStatus GetLatestSimpDepts(std::string& err);
};
BOOST_DESCRIBE_STRUCT(SimpDeptCache, (ListSync<SimpDept>), ())

// The department use check (its rows, in running order).
const UseCheck& DeptUseCheck();

// Indexes behind the first two rows of the department use check (created
// when missing, at start).
std::string EnsureDeptIndexes();

}  // namespace pg

// The codec and row reader of these records, and the fill of a shared link
// to a department, compiled once in department.cpp.
extern template pub::ResStatus pg::FillShared<pg::SimpDept, &pg::SimpDept::GetSimpDeptInfoByID, &pub::DocSimpDept>(
    codec::Shared<pg::SimpDept>&, std::string&);
extern template struct codec::Record<pg::SimpDept>;
extern template struct codec::Record<pg::Department>;
extern template struct codec::Record<pg::SimpDeptCache>;
extern template struct pg::RowReader<pg::SimpDept>;
extern template struct pg::RowReader<pg::Department>;
