/*
 * Answers pg::PubSysInfo as data with status OK, whatever the request holds.
 */
#include "control/pub.h"

#include "control/response.h"
#include "dao/pg/schema/sysinfo.h"

namespace control {

void PubSysInfoHandler(http::Context& c) { ResponseSuccess(c, pub::StatusOK, pg::PubSysInfo); }

}  // namespace control
