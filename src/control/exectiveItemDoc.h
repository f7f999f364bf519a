#pragma once
#include "control/routes.h"

namespace control {

RouteTable EIDRoutes();

}  // namespace control
