#include "control/sceneItem.h"
#include "route/groups.h"

namespace route {

// The whole group carries the session check; the custom-field options share it.
void SIRoute(Group& v1) {
    auto g = v1.Sub("/si", Guard::Session);
    g.Post("/add", control::AddSIHandler);
    g.Post("/edit", control::EditSIHandler);
    g.Post("/checkcode", control::CheckSICodeExistHandler);
    g.Post("/delete", control::DeleteSIHandler);
    g.Post("/deletesis", control::DeleteSIsHandler);
    g.Post("/options", control::GetSIOsHandler);
    g.Post("/editoption", control::EditSIOHandler);
    g.Post("/list", control::GetSIsHandler);
    g.Post("/cache", control::GetSICacheHandler);
    g.Post("/optioncache", control::GetSIOCacheHandler);
}

}  // namespace route
