#include "route/engine.h"

#include <httplib.h>

#include <atomic>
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

// httplib 0.11 keeps a connection open after any answer the handler gives;
// it ends the connection only when writing the answer fails. So the answer
// is handed over as a content provider that writes it whole and then reports
// failure, after asking for "Connection: close" in the answer's headers.
void CloseAfterAnswer(const httplib::Request& constReq, httplib::Response& res) {
    // The request is httplib's own mutable object, handed to handlers as const.
    auto& req = const_cast<httplib::Request&>(constReq);
    req.headers.erase("Connection");
    req.headers.emplace("Connection", "close");
    res.headers.erase("Connection");
    res.headers.erase("Keep-Alive");
    if (res.status == -1) res.status = req.ranges.empty() ? 200 : 206;
    req.ranges.clear();

    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.headers.erase("Content-Length");
    // A HEAD answer has no body, and httplib calls no provider for it: it is
    // written as a GET answer whose body is empty, with the length GET would have.
    const bool head = req.method == "HEAD";
    if (head) req.method = "GET";
    if (body->empty() || head) {
        res.set_content_provider(type, [](size_t, httplib::DataSink&) { return false; });
        if (type.empty()) res.headers.erase("Content-Type");
        res.set_header("Content-Length", std::to_string(body->size()));
        return;
    }
    res.set_content_provider(body->size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return false;
    });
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

void Engine::Dispatch(Context& c) const {
    if (const Route* r = Find(c.Method(), c.Path())) {
        c.SetBodyLimit(r->stream ? 0 : r->session ? limits_.session : limits_.open);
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

void Engine::Serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) const {
    const Activity activity;
    Context c(req, res);
    c.SetReader(reader);
    c.SetBodyLimit(limits_.open);
    logger::GinLogger(c, [&] {
        logger::GinRecovery(c, [&] {
            Cors(c, [&] { IpBlackListMiddleWare(c, [&] { Dispatch(c); }); });
        });
        // Whatever answered, the body nobody read is read and dropped when it
        // is no larger than the route would have taken (uploads: the session
        // limit); otherwise the connection ends with the answer. Unread bytes
        // on a kept connection would be taken for the next request.
        logger::GinRecovery(c, [&] { c.FinishBody(c.BodyLimit() > 0 ? c.BodyLimit() : limits_.session); });
    });
    // httplib answers a response without status as 200 (206 with a range).
    if (!c.Written()) res.status = -1;
    if (c.CloseAfter()) CloseAfterAnswer(req, res);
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
