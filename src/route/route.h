#pragma once
// Engine set-up and the global middleware of the route layer.
#include <memory>
#include <string>

#include "route/engine.h"

namespace route {

// Builds the engine: global middleware, the route groups under /api/v1,
// POST /ping and the web client. Called once at start-up.
std::unique_ptr<Engine> Setup(const std::string& mode);

// CORS answer headers; answers a pre-flight OPTIONS request itself.
void Cors(http::Context& c, const Next& next);

// Refuses a client address locked after repeated failed logins.
void IpBlackListMiddleWare(http::Context& c, const Next& next);

}  // namespace route
