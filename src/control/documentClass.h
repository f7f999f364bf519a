#pragma once
#include "control/routes.h"

namespace control {

RouteTable DCRoutes();

}  // namespace control
