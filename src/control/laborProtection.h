#pragma once
#include "control/routes.h"

namespace control {

RouteTable LPRoutes();

}  // namespace control
