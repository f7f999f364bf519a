#include "control/landingpage.h"

#include "control/binding.h"
#include "dao/pg/landingpage.h"

namespace control {

void GetLandingPageInfoHandler(route::Context& c) {
    pg::LandingPageInfo l;
    pub::ResStatus s = pg::GetLandingPageInfo(l);
    ResponseSuccess(c, s, l);
}

void ModifyLandingPageInfoHandler(route::Context& c) {
    pg::LandingPageInfo l;
    // The embedded file and person are named by id only.
    if (!BindAs(c, "ModifyLandingPageInfoHandler invalid param", l, false)) return;
    int32_t uid = 0;
    if (!CurrentUser(c, "ModifyLandingPageInfoHandler", &l, uid)) return;
    l.modifyuser = pg::Person{};
    l.modifyuser.id = uid;
    ResponseSuccess(c, l.Modify(), l);
}

}  // namespace control
