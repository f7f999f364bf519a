#pragma once
#include "control/routes.h"

namespace control {

RouteTable EICRoutes();

}  // namespace control
