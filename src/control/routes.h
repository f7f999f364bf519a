#pragma once
// An entity's routes as its handler file declares them: the group's path and,
// for each route, its path and its handler (built from the entity's
// declaration, its log names included). The route layer registers the table
// as it stands, every route behind the session check.
#include <functional>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace control {

using Handle = std::function<void(http::Context&)>;

struct RoutePath {
    std::string_view path;
    Handle handle;
};

struct RouteTable {
    std::string_view group;
    std::vector<RoutePath> routes;
};

// The tables, each in its entity's handler file.
RouteTable DCRoutes();
RouteTable DDRoutes();
RouteTable EDRoutes();
RouteTable EICRoutes();
RouteTable EIDRoutes();
RouteTable EITRoutes();
RouteTable LDRoutes();
RouteTable LPRoutes();
RouteTable LQRoutes();
RouteTable RLRoutes();
RouteTable SICRoutes();
RouteTable TRRoutes();
RouteTable UDCRoutes();
RouteTable WORoutes();

}  // namespace control
