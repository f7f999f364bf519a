#pragma once
#include "control/routes.h"

namespace control {

RouteTable EITRoutes();

}  // namespace control
