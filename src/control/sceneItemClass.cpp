/*
 * Builds the /sic route table from the archive tree template for pg::SceneItemClass.
 */
#include "control/archive.h"
#include "control/routes.h"
#include "dao/pg/archives/sceneItemClass.h"

namespace control {

RouteTable SICRoutes() { return archive::TreeRoutes<pg::SceneItemClass>("/sic", "SIC"); }

}  // namespace control
