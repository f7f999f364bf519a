/*
 * Builds the /dc route table from the class tree routes under the key "DC".
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/library/documentClass.h"

namespace control {

RouteTable DCRoutes() { return archive::TreeRoutes<pg::DocumentClass>("/dc", "DC"); }

}  // namespace control
