/*
 * Builds the /eic route table from the class tree routes under the key "EIC".
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/archives/exectiveItemClass.h"

namespace control {

RouteTable EICRoutes() { return archive::TreeRoutes<pg::ExectiveItemClass>("/eic", "EIC"); }

}  // namespace control
