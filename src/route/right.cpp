/*
 * Builds the menu-right check for routes, and strips passwords from the request echoed in a
 * refusal.
 */
#include "route/right.h"

#include <algorithm>

#include "control/response.h"
#include "dao/pg/org/right.h"
#include "logger/logger.h"

namespace route {

namespace detail {

// Recurses through objects and arrays at any depth, emptying the value of each key that
// codec::EqualFold matches to password; scalars are returned unchanged.
boost::json::value ScrubPasswords(boost::json::value v) {
    if (auto* o = v.if_object()) {
        for (auto& kv : *o) {
            if (codec::EqualFold(kv.key(), "password")) kv.value() = "";
            else kv.value() = ScrubPasswords(std::move(kv.value()));
        }
    } else if (auto* a = v.if_array()) {
        for (auto& e : *a) e = ScrubPasswords(std::move(e));
    }
    return v;
}

Check MakeRightCheck(std::vector<int32_t> menus, Echo echo) {
    return [menus = std::move(menus), echo](http::Context& c) {
        auto [uid, err] = control::GetCurrentUser(c);
        pub::ResStatus status = pub::StatusNoRight;
        // Without a current user, the rights are never looked up and the status stays
        // StatusNoRight.
        if (err.empty()) {
            std::vector<int32_t> granted;
            // If the lookup fails, its own status is kept in the refusal instead of StatusNoRight.
            status = pg::GetUserRights(uid, granted);
            if (status == pub::StatusOK) {
                for (int32_t m : menus)
                    if (std::binary_search(granted.begin(), granted.end(), m)) return true;
                status = pub::StatusNoRight;
                logger::Info("route refused for lack of menu right",
                             {logger::Str("path", c.Path()), logger::Int("userid", uid)});
            }
        } else {
            logger::Info("route refused for lack of menu right", {logger::Str("path", c.Path())});
        }
        // A refusal is still answered through ResponseSuccess, with the status in the body;
        // returning false refuses the route.
        control::ResponseSuccess(c, status, echo(c.Body()));
        return false;
    };
}

}  // namespace detail

}  // namespace route
