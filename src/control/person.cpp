/*
 * GetPersonsHandler writes the person list as JSON text straight into the reply through
 * pg::AppendPersonsJson. GetPersonsCacheHandler binds a pg::PersonCache and answers its
 * GetLatestPersons result.
 */
#include "control/person.h"

#include "control/frame.h"
#include "dao/pg/core/personCache.h"

namespace control {

void GetPersonsHandler(http::Context& c) {
    std::string err;
    ResponseSuccessJson(c, [&err](std::string& out) { return pg::AppendPersonsJson(out, err); });
}

void GetPersonsCacheHandler(http::Context& c) {
    Frame<pg::PersonCache>(c, "GetPersonsCacheHandler", [](pg::PersonCache& s) {
        std::string err;
        return s.GetLatestPersons(err);
    });
}

}  // namespace control
