#pragma once
#include "control/routes.h"

namespace control {

RouteTable SICRoutes();

}  // namespace control
