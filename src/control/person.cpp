#include "control/person.h"

#include "control/frame.h"
#include "dao/pg/core/personCache.h"

namespace control {

void GetPersonsHandler(route::Context& c) {
    std::string err;
    ResponseSuccessJson(c, [&err](std::string& out) { return pg::AppendPersonsJson(out, err); });
}

void GetPersonsCacheHandler(route::Context& c) {
    Frame<pg::PersonCache>(c, "GetPersonsCacheHandler", [](pg::PersonCache& s) {
        std::string err;
        return s.GetLatestPersons(err);
    });
}

}  // namespace control
