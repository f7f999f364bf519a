/*
 * Wraps each request in a request logger and a crash guard, and renders a request as text for the
 * error log. GinLogger runs the rest of the chain first, then logs the status, timing, size and
 * errors that the context collected. GinRecovery catches anything the chain throws and tells a
 * dropped client apart from a real crash. A dropped client is recorded as an error on the context;
 * a crash is logged with a stack trace and answered with a 500. Both paths log the request through
 * DumpRequest.
 */
#include "route/middleware.h"

#include <algorithm>
#include <boost/stacktrace.hpp>
#include <cctype>
#include <exception>
#include <sstream>
#include <system_error>

#include "logger/logger.h"
#include "http/context.h"

namespace route {

void GinLogger(http::Context& c, const std::function<void()>& next) {
    // The line is written after next() so that status, size and errors describe the finished
    // answer.
    next();
    LogRequest(c);
}

void LogRequest(http::Context& c) {
    // Cost is measured on the steady clock, so a change of the system time cannot distort it.
    auto cost = std::chrono::steady_clock::now() - c.Started();
    std::string errors;
    for (const auto& e : c.Errors()) {
        // Errors are joined one per line; when there are none, the field is an empty string.
        if (!errors.empty()) errors += '\n';
        errors += e;
    }
    logger::Info(c.Path(), {logger::Int("status", c.Status()), logger::Str("method", c.Method()), logger::Str("path", c.Path()),
                    logger::Str("query", c.RawQuery()), logger::Str("ip", c.ClientIP()), logger::Str("user-agent", c.Header("User-Agent")),
                    logger::Str("errors", errors), logger::Dur("cost", std::chrono::duration_cast<std::chrono::nanoseconds>(cost)),
                    logger::Int("size", c.Size())});
}

std::string DumpRequest(const http::Context& c) {
    const auto& req = c.Req();
    // Falls back to the decoded path when the raw target is empty, and to HTTP/1.1 when no version
    // was recorded.
    std::string out = req.method + " " + (req.target.empty() ? req.path : req.target) + " " +
                      (req.version.empty() ? std::string("HTTP/1.1") : req.version) + "\r\n";
    for (const auto& [k, v] : req.headers) {
        std::string lower(k);
        // Names are lowered before comparing, so an Authorization header in any casing is dropped.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (lower == "authorization") continue;
        out += k + ": " + v + "\r\n";
    }
    out += "\r\n";
    return out;
}

namespace {

// The client went away while its answer was being written.
bool IsBrokenConnection(const std::exception& e) {
    auto* se = dynamic_cast<const std::system_error*>(&e);
    if (!se) return false;
    // Matches by error code first, then by message text for errors whose code is not one of these
    // two values.
    if (se->code() == std::errc::broken_pipe || se->code() == std::errc::connection_reset) return true;
    std::string text = se->what();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return text.find("broken pipe") != std::string::npos || text.find("connection reset by peer") != std::string::npos;
}

void Recover(http::Context& c, const std::string& what, bool broken) {
    std::string dump = DumpRequest(c);
    if (broken) {
        logger::Error(c.Path(), {logger::Str("error", what), logger::Str("request", dump)});
        // A broken connection gets no stack trace and no status is written: the error is only
        // recorded on the context for the request log.
        c.AddError(what);
        return;
    }
    // The trace is taken here, in the catching frame: the thrower's frames are
    // already unwound, so it shows the request's path through the server.
    std::ostringstream st;
    st << boost::stacktrace::stacktrace();
    logger::Error("[Recovery from panic]", {logger::Str("error", what), logger::Str("request", dump), logger::Str("stack", st.str())});
    c.WriteStatus(500);
}

}  // namespace

void GinRecovery(http::Context& c, const std::function<void()>& next) {
    try {
        next();
    } catch (const std::exception& e) {
        Recover(c, e.what(), IsBrokenConnection(e));
    } catch (...) {
        // A non-standard exception carries no message and is always treated as a crash.
        Recover(c, "unknown exception", false);
    }
}

}  // namespace route
