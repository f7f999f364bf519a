#pragma once
// The menu rights of a user, as the service enforces them on administrative
// routes: the catalogue entries that any of the user's roles grants.
#include <cstdint>
#include <vector>

#include "pub/code.h"

namespace pg {

// The menu ids granted to the user, ascending and without repeats. Read
// through a cache entry that any change of roles, memberships or rights
// makes stale.
pub::ResStatus GetUserRights(int32_t userID, std::vector<int32_t>& menus);

// Makes every cached set of rights stale. Writers call it after their commit.
void DropRightsCache();

}  // namespace pg
