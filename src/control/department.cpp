/*
 * Department handlers: the full and simple lists with no body, the code check, the cache sync,
 * add, edit, and single and batch delete. Add goes through FrameAs, which stores the session user
 * as creator. Edit and delete are written out here so that they can bind with Rules::Skip and
 * store the user as modifier. Each writer answers the data layer's status with the record or list
 * as the data layer left it.
 */
#include "control/department.h"

#include "control/frame.h"
#include "dao/pg/org/department.h"

namespace control {

void GetDeptsHandler(http::Context& c) {
    std::string err;
    auto [list, st] = pg::GetDepts(err);
    ResponseSuccess(c, st, list);
}

void GetSimpDeptsHandler(http::Context& c) {
    std::string err;
    auto [list, st] = pg::GetSimpDepts(err);
    ResponseSuccess(c, st, list);
}

void CheckDeptCodeExistHandler(http::Context& c) {
    Frame<pg::Department>(c, "CheckDeptCodeExistHandler", [](pg::Department& d) {
        std::string err;
        return d.CheckDeptCodeExist(err);
    });
}

void AddDeptHandler(http::Context& c) {
    FrameAs<pg::Department>(
        c, "AddDeptHandler", [](pg::Department& d, int32_t uid) { d.createuser.id = uid; },
        [](pg::Department& d) {
            std::string err;
            return d.AddDept(err);
        });
}

void GetSimpDeptsCacheHandler(http::Context& c) {
    Frame<pg::SimpDeptCache>(c, "GetSimpDeptsCacheHandler", [](pg::SimpDeptCache& s) {
        std::string err;
        return s.GetLatestSimpDepts(err);
    });
}

void EditDeptHandler(http::Context& c) {
    pg::Department d;
    // The body is bound with Rules::Skip, unlike add, which binds through FrameAs.
    if (!BindJSONLog(c, "EditDeptHandler invaid parms", d, Rules::Skip)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "EditDeptHandler", &d, uid)) return;
    d.modifyuser.id = uid;
    std::string err;
    pub::ResStatus st = d.Edit(err);
    ResponseSuccess(c, st, d);
}

void DelDeptHandler(http::Context& c) {
    pg::Department d;
    if (!BindJSONLog(c, "DelDeptHandler invaid parms", d, Rules::Skip)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "DelDeptHandler", &d, uid)) return;
    d.modifyuser.id = uid;
    std::string err;
    pub::ResStatus st = d.Delete(err);
    ResponseSuccess(c, st, d);
}

void DelDeptsHandler(http::Context& c) {
    std::vector<pg::Department> depts;
    if (!BindJSONList(c, "DelDeptsHandler invaid parms", depts)) return;
    int32_t uid = 0;
    // The session id is passed to DeleteDepts, not set on each record; the reply is the list as
    // DeleteDepts left it.
    if (!CurrentUser(c, "DelDeptsHandler", &depts, uid)) return;
    std::string err;
    pub::ResStatus st = pg::DeleteDepts(depts, uid, err);
    ResponseSuccess(c, st, depts);
}

}  // namespace control
