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
TokenCheck g_tokenCheck;

// Refusals of a body the engine did not take; the connection closes after them.
void RefuseBody(http::Context& c, int status, std::string error) {
    c.AddError(std::move(error));
    c.WriteStatus(status);
    c.SetCloseAfter();
}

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
void SetTokenCheck(TokenCheck check) { g_tokenCheck = std::move(check); }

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

void Group::Add(std::string_view path, Handler handler, Guard guard, std::vector<Check> checks, bool upload) {
    Route r;
    r.handler = std::move(handler);
    r.session = session_ || guard == Guard::Session;
    r.checks = std::move(checks);
    r.upload = upload;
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

Engine::BodyPlan Engine::PlanBody(const http::Request& req) const {
    BodyPlan plan;
    plan.limit = limits_.open;
    // A request no route takes is answered by the web client, which reads no
    // body: what it is sent is dropped up to the open limit.
    const Route* r = Find(req.method, req.path);
    if (!r) return plan;
    plan.found = true;
    if (r->session) plan.user = TokenUser(req);
    // Nobody may make the service read a large body without a signed token:
    // the session check would refuse it once read.
    if (r->session && plan.user == 0) {
        plan.tokenless = true;
        return plan;
    }
    plan.spool = r->upload;
    plan.limit = LimitOf(*r);
    plan.guarded = r->session;
    // Nor with a token whose session has ended, or that lacks the route's
    // rights: past what an open route takes, a body is read only once the
    // checks have let the request on.
    plan.admit = r->session && (r->upload || req.declared < 0 || req.declared > limits_.open);
    return plan;
}

int32_t Engine::TokenUser(const http::Request& req) const {
    const Route* r = Find(req.method, req.path);
    return r && r->session && g_tokenCheck ? g_tokenCheck(req) : 0;
}

int64_t Engine::LimitOf(const Route& r) const { return r.upload ? 0 : r.session ? limits_.session : limits_.open; }

bool Engine::Checks(const Route& r, http::Context& c) const {
    if (r.session && !(g_sessionCheck ? g_sessionCheck(c) : RefuseWithoutSessionCheck(c))) return false;
    // A body left unread never reaches a handler.
    if (c.Req().bodyState == http::BodyState::Unread) {
        RefuseBody(c, 413, "request body was not read");
        return false;
    }
    for (const auto& check : r.checks)
        if (!check(c)) return false;
    return true;
}

void Engine::Dispatch(http::Context& c) const {
    const Route* r = Find(c.Method(), c.Path());
    if (!r) {
        for (const auto& h : noRoute_)
            if (h(c)) return;
        return;
    }
    c.SetBodyLimit(LimitOf(*r));
    const auto tooLarge = [&] {
        RefuseBody(c, 413, c.BodyLimit() > 0 ? "request body is larger than " + std::to_string(c.BodyLimit()) + " bytes"
                                               : std::string("upload is larger than one client may hold in the upload spool"));
    };
    if (c.BodyTooLarge()) return tooLarge();
    // No room now: the client may try again once others have finished.
    // Uploads take their time; bodies in memory are gone within seconds.
    if (c.Req().bodyState == http::BodyState::SpoolFull) {
        c.SetHeader("Retry-After", "60");
        return RefuseBody(c, 503, "no room for the upload in the upload spool");
    }
    if (c.Req().bodyState == http::BodyState::MemoryFull) {
        c.SetHeader("Retry-After", "10");
        return RefuseBody(c, 503, "no room in memory for the request body");
    }
    if (!Checks(*r, c)) return;
    r->handler(c);
    // A body kept in a file that turned out larger than the route takes
    // replaces whatever was answered.
    if (c.BodyTooLarge()) tooLarge();
}

namespace {
std::atomic<uint64_t> activityTicks{0};

struct Activity {
    Activity() { activityTicks.fetch_add(1, std::memory_order_relaxed); }
    ~Activity() { activityTicks.fetch_add(1, std::memory_order_relaxed); }
};
}  // namespace

uint64_t ActivityTicks() { return activityTicks.load(std::memory_order_relaxed); }

namespace {
// The user the session check found on a request's context; 0 when none.
int32_t UserOf(http::Context& c) {
    const std::any* id = c.Get("userid");
    return id && id->type() == typeid(int32_t) ? std::any_cast<int32_t>(*id) : 0;
}
}  // namespace

bool Engine::Admit(const http::Request& req, http::Response& res, int32_t& user) const {
    const Activity activity;
    http::Context c(req, res);
    c.SetBodyLimit(limits_.open);
    bool admitted = false;
    GinRecovery(c, [&] {
        Cors(c, [&] {
            IpBlackListMiddleWare(c, [&] {
                const Route* r = Find(c.Method(), c.Path());
                admitted = r && Checks(*r, c);
            });
        });
    });
    if (admitted) {
        user = UserOf(c);
        return true;
    }
    // The refusal is the request's answer; its body stays unread.
    LogRequest(c);
    res.close = true;
    return false;
}

void Engine::Serve(const http::Request& req, http::Response& res, int32_t* user) const {
    const Activity activity;
    http::Context c(req, res);
    c.SetBodyLimit(limits_.open);
    GinLogger(c, [&] {
        GinRecovery(c, [&] {
            Cors(c, [&] { IpBlackListMiddleWare(c, [&] { Dispatch(c); }); });
        });
    });
    if (c.CloseAfter()) res.close = true;
    if (user) *user = UserOf(c);
}

}  // namespace route
