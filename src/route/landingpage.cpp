/*
 * Registers /land/get, open without a session, and /land/modify, which needs a session and the
 * landing-page menu right.
 */
#include "control/landingpage.h"
#include "dao/pg/org/landingpage.h"
#include "route/groups.h"
#include "route/right.h"

namespace route {

void LandPageRoute(Group& v1) {
    Group g = v1.Sub("/land");
    g.Post("/get", control::GetLandingPageInfoHandler);
    g.Post("/modify", control::ModifyLandingPageInfoHandler, Guard::Session,
           {NeedRight<pg::LandingPageInfo>({kMenuLandingPage})});
}

}  // namespace route
