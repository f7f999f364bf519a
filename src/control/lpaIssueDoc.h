#pragma once
#include "control/routes.h"

namespace control {

RouteTable LDRoutes();

}  // namespace control
