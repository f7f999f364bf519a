#pragma once
#include "control/routes.h"

namespace control {

RouteTable DDRoutes();

}  // namespace control
