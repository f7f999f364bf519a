#include "route/engine.h"

#include <httplib.h>

#include <cstdio>
#include <mutex>

#include "control/response.h"
#include "logger/logger.h"
#include "logger/middleware.h"
#include "route/route.h"

namespace route {

namespace {

Check g_sessionCheck;

// Without a session check plugged in, a guarded route must not run: refuse
// as if no login were present, and say so once in the log.
bool RefuseWithoutSessionCheck(Context& c) {
    static std::once_flag logged;
    std::call_once(logged, [] { logger::Error("session check is not installed; guarded routes are refused"); });
    control::ResponseError(c, pub::CodeNeedLogin);
    return false;
}

}  // namespace

void SetSessionCheck(Check check) { g_sessionCheck = std::move(check); }

std::string JoinPath(std::string_view prefix, std::string_view path) {
    std::string out(prefix);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (path.empty()) return out.empty() ? "/" : out;
    if (path.front() != '/') out += '/';
    out += path;
    return out;
}

Group Group::Sub(std::string_view path, Guard guard) const {
    return Group(engine_, JoinPath(prefix_, path), session_ || guard == Guard::Session);
}

void Group::Post(std::string_view path, Handler handler, Guard guard, std::vector<Check> checks) {
    Route r;
    r.handler = std::move(handler);
    r.session = session_ || guard == Guard::Session;
    r.checks = std::move(checks);
    engine_.Handle("POST", JoinPath(prefix_, path), std::move(r));
}

void Engine::Handle(const std::string& method, const std::string& path, Route route) {
    if (mode_.empty() || mode_ == "debug") {
        std::printf("[engine-debug] %-7s %-40s%s\n", method.c_str(), path.c_str(), route.session ? " (session)" : "");
    }
    routes_[method][path] = std::move(route);
}

const Route* Engine::Find(const std::string& method, const std::string& path) const {
    auto m = routes_.find(method);
    if (m == routes_.end()) return nullptr;
    auto r = m->second.find(path);
    return r == m->second.end() ? nullptr : &r->second;
}

void Engine::Dispatch(Context& c) const {
    if (const Route* r = Find(c.Method(), c.Path())) {
        if (r->session) {
            bool pass = g_sessionCheck ? g_sessionCheck(c) : RefuseWithoutSessionCheck(c);
            if (!pass) return;
        }
        for (const auto& check : r->checks)
            if (!check(c)) return;
        r->handler(c);
        return;
    }
    for (const auto& h : noRoute_)
        if (h(c)) return;
}

void Engine::Serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) const {
    Context c(req, res);
    c.SetReader(reader);
    logger::GinLogger(c, [&] {
        logger::GinRecovery(c, [&] {
            Cors(c, [&] { IpBlackListMiddleWare(c, [&] { Dispatch(c); }); });
        });
    });
    c.DrainBody();
    // httplib answers a response without status as 200 (206 with a range).
    if (!c.Written()) res.status = -1;
}

void Engine::Attach(httplib::Server& server) const {
    // Every path of every method: "[\s\S]*" also matches decoded newlines.
    const std::string any = R"([\s\S]*)";
    auto h = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    // Requests with a body reach the engine before it is read, so that an
    // upload route can stream it; the others read it on first use.
    auto hr = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        Serve(req, res, &reader);
    };
    server.Get(any, h);
    server.Post(any, h);
    server.Post(any, hr);
    server.Put(any, h);
    server.Put(any, hr);
    server.Patch(any, h);
    server.Patch(any, hr);
    server.Delete(any, h);
    server.Delete(any, hr);
    server.Options(any, h);
    // Methods without a handler table of their own (TRACE, CONNECT...) are
    // taken before routing; they carry no body.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string& m = req.method;
        if (m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE" || m == "OPTIONS")
            return httplib::Server::HandlerResponse::Unhandled;
        Serve(req, res);
        if (res.status == -1) res.status = 200;
        return httplib::Server::HandlerResponse::Handled;
    });
}

}  // namespace route
