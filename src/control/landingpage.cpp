/*
 * Reads and changes the single landing-page record. Reading takes no body and no current user.
 */
#include "control/landingpage.h"

#include "control/frame.h"
#include "dao/pg/org/landingpage.h"

namespace control {

void GetLandingPageInfoHandler(http::Context& c) {
    pg::LandingPageInfo l;
    std::string err;
    // err is not used: the status is replied with whatever l holds.
    pub::ResStatus s = pg::GetLandingPageInfo(l, err);
    ResponseSuccess(c, s, l);
}

void ModifyLandingPageInfoHandler(http::Context& c) {
    pg::LandingPageInfo l;
    // The embedded file and person are named by id only.
    if (!BindJSONLog(c, "ModifyLandingPageInfoHandler invalid param", l, Rules::Skip)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "ModifyLandingPageInfoHandler", &l, uid)) return;
    // modifyuser is reset so that Modify sees only the session user's id, not any person fields
    // the client sent.
    l.modifyuser = pg::Person{};
    l.modifyuser.id = uid;
    std::string err;
    ResponseSuccess(c, l.Modify(err), l);
}

}  // namespace control
