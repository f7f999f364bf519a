#pragma once
#include "control/routes.h"

namespace control {

RouteTable WORoutes();

}  // namespace control
