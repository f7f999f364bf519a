#pragma once
#include "control/routes.h"

namespace control {

RouteTable LQRoutes();

}  // namespace control
