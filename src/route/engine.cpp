#include "route/engine.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "control/response.h"
#include "logger/logger.h"
#include "route/middleware.h"
#include "route/route.h"

namespace route {

namespace {

Check g_sessionCheck;

// Without a session check plugged in, a guarded route must not run: refuse
// as if no login were present, and say so once in the log.
bool RefuseWithoutSessionCheck(http::Context& c) {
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
    Add(path, std::move(handler), guard, std::move(checks), false);
}

void Group::Upload(std::string_view path, Handler handler, Guard guard, std::vector<Check> checks) {
    Add(path, std::move(handler), guard, std::move(checks), true);
}

void Group::Add(std::string_view path, Handler handler, Guard guard, std::vector<Check> checks, bool stream) {
    Route r;
    r.handler = std::move(handler);
    r.session = session_ || guard == Guard::Session;
    r.checks = std::move(checks);
    r.stream = stream;
    engine_.Handle("POST", JoinPath(prefix_, path), std::move(r));
}

void Engine::SetBodyLimits(BodyLimits limits) {
    if (limits.open > 0) limits_.open = limits.open;
    if (limits.session > 0) limits_.session = limits.session;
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

std::vector<std::string> Engine::Paths(const std::string& method) const {
    std::vector<std::string> out;
    if (auto m = routes_.find(method); m != routes_.end())
        for (const auto& [path, route] : m->second) out.push_back(path);
    return out;
}

Engine::BodyPlan Engine::PlanBody(const std::string& method, const std::string& path) const {
    // A request no route takes is answered by the web client, which reads no
    // body: what it is sent is dropped up to the open limit.
    const Route* r = Find(method, path);
    if (!r) return {false, limits_.open};
    return {r->stream, LimitOf(*r)};
}

int64_t Engine::LimitOf(const Route& r) const { return r.stream ? 0 : r.session ? limits_.session : limits_.open; }

void Engine::Dispatch(http::Context& c) const {
    if (const Route* r = Find(c.Method(), c.Path())) {
        c.SetBodyLimit(LimitOf(*r));
        auto run = [&] {
            if (r->session) {
                bool pass = g_sessionCheck ? g_sessionCheck(c) : RefuseWithoutSessionCheck(c);
                if (!pass) return;
            }
            for (const auto& check : r->checks)
                if (!check(c)) return;
            r->handler(c);
        };
        // A body declared larger than the limit is refused unread; one that
        // turns out larger while read replaces whatever was answered.
        if (!c.BodyTooLarge()) run();
        if (c.BodyTooLarge()) {
            c.AddError("request body is larger than " + std::to_string(c.BodyLimit()) + " bytes");
            c.WriteStatus(413);
            c.SetCloseAfter();
        }
        return;
    }
    for (const auto& h : noRoute_)
        if (h(c)) return;
}

namespace {
std::atomic<uint64_t> activityTicks{0};

struct Activity {
    Activity() { activityTicks.fetch_add(1, std::memory_order_relaxed); }
    ~Activity() { activityTicks.fetch_add(1, std::memory_order_relaxed); }
};
}  // namespace

uint64_t ActivityTicks() { return activityTicks.load(std::memory_order_relaxed); }

void Engine::Serve(const http::Request& req, http::Response& res) const {
    const Activity activity;
    http::Context c(req, res);
    c.SetBodyLimit(limits_.open);
    GinLogger(c, [&] {
        GinRecovery(c, [&] {
            Cors(c, [&] { IpBlackListMiddleWare(c, [&] { Dispatch(c); }); });
        });
        // Whatever answered, a streamed body nobody read is dropped when it
        // is no larger than the route would have taken (uploads: the session
        // limit); otherwise the connection ends with the answer. Unread bytes
        // on a kept connection would be taken for the next request.
        GinRecovery(c, [&] { c.FinishBody(c.BodyLimit() > 0 ? c.BodyLimit() : limits_.session); });
    });
    if (c.CloseAfter()) res.close = true;
}

}  // namespace route
