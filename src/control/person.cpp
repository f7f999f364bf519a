#include "control/person.h"

#include "control/frame.h"
#include "dao/pg/personCache.h"

namespace control {

void GetPersonsHandler(route::Context& c) {
    std::string err;
    auto [list, st] = pg::GetPersonsJson(err);
    ResponseSuccessJson(c, st, list);
}

void GetPersonsCacheHandler(route::Context& c) {
    Frame<pg::PersonCache>(c, "GetPersonsCacheHandler", [](pg::PersonCache& s) {
        std::string err;
        return s.GetLatestPersons(err);
    });
}

}  // namespace control
