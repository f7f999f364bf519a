#pragma once
#include "control/routes.h"

namespace control {

RouteTable RLRoutes();

}  // namespace control
