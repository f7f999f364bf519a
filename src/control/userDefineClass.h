#pragma once
#include "control/routes.h"

namespace control {

RouteTable UDCRoutes();

}  // namespace control
