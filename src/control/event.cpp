#include "control/event.h"

#include "control/frame.h"
#include "dao/pg/site/event.h"

namespace control {

// The person is the one named in the body (the page's person picker, the
// signed-in user at first), not the session's.
void GetEventsHandler(http::Context& c) {
    Frame<pg::UserEvents>(c, "GetEventsHandler", [](pg::UserEvents& e) {
        std::string err;
        return e.GetEvents(err);
    });
}

}  // namespace control
