#pragma once
#include "control/routes.h"

namespace control {

RouteTable EDRoutes();

}  // namespace control
