#pragma once
// The request log and the crash recovery that wrap every request.
#include <functional>
#include <string>

namespace http {
class Context;
}

namespace route {

// Logs one line per request once the rest of the chain has finished.
void GinLogger(http::Context& c, const std::function<void()>& next);
// The request's line in the log, as it stands.
void LogRequest(http::Context& c);

// Runs the rest of the chain; an exception escaping it is a crash of the
// handler: logged with the request and a stack trace, answered with an empty
// HTTP 500, and the server goes on serving.
void GinRecovery(http::Context& c, const std::function<void()>& next);

// The request line and headers as received, without the body and without the
// Authorization header.
std::string DumpRequest(const http::Context& c);

}  // namespace route
