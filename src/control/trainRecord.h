#pragma once
#include "control/routes.h"

namespace control {

RouteTable TRRoutes();

}  // namespace control
