#pragma once
// The one HTTP engine: the four global middleware in their fixed order, the
// API routes by exact path, and the web client for everything else. It
// serves requests that have arrived (net/server.h reads and writes them).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/context.h"

namespace route {

// A route's handler.
using Handler = std::function<void(http::Context&)>;
// A check that stands ahead of a route's handler: true lets the request on;
// false means the check has answered and the chain stops.
using Check = std::function<bool(http::Context&)>;
// A global middleware: does its work and calls next to pass the request on,
// or answers and returns without calling it.
using Next = std::function<void()>;

// Whether the session check guards a route (or every route of a group).
enum class Guard { None, Session };

// The session check, plugged in by the token layer at start-up. It either
// answers (and returns false) or sets "userid" (int32_t), "usercode" and
// "tokenid" on the context and returns true.
void SetSessionCheck(Check check);
// The user named by a request's token whose signature holds, 0 when none
// holds: the part of the session check that needs neither the database nor
// the cache, asked before a guarded route's body is read. Without one, no
// token holds.
using TokenCheck = std::function<int32_t(const http::Request&)>;
void SetTokenCheck(TokenCheck check);

struct Route {
    Handler handler;
    bool session = false;
    std::vector<Check> checks;  // further checks after the session check
    bool upload = false;        // its body is kept in a file while it arrives (Context::File)
};

// Most bytes of a request body that a route reads: routes without the
// session check take `open`, the others `session`, and `open` too when the
// request carries no token whose signature holds. A larger body is refused
// before it is read (413, or the session check's answer when the token is
// missing), and the connection closes.
struct BodyLimits {
    int64_t open = 64 << 10;
    int64_t session = 16 << 20;
};

class Engine;

// A path prefix on which route-group files register their routes:
//   auto g = v1.Group("/dept");
//   g.Post("/add", control::AddDeptHandler, Guard::Session);
class Group {
public:
    Group(Engine& engine, std::string prefix, bool session) : engine_(engine), prefix_(std::move(prefix)), session_(session) {}
    // A sub-group; Guard::Session puts the session check on all its routes.
    Group Sub(std::string_view path, Guard guard = Guard::None) const;
    void Post(std::string_view path, Handler handler, Guard guard = Guard::None, std::vector<Check> checks = {});
    // A route that takes file uploads: its body is kept in a temporary file
    // while it arrives, and its handler runs once the body is whole and
    // reads it from there (Context::File). The body limits do not apply; the
    // room where uploads wait does.
    void Upload(std::string_view path, Handler handler, Guard guard = Guard::None, std::vector<Check> checks = {});
    const std::string& Prefix() const { return prefix_; }

private:
    void Add(std::string_view path, Handler handler, Guard guard, std::vector<Check> checks, bool upload);

    Engine& engine_;
    std::string prefix_;
    bool session_;
};

// Moves on when a request starts and when its handler ends: the memory
// purger tells a quiet service from a busy one by it.
uint64_t ActivityTicks();

class Engine {
public:
    explicit Engine(std::string mode) : mode_(std::move(mode)) {}

    // Registers a route on an exact path; a later registration of the same
    // method and path replaces the earlier one.
    void Handle(const std::string& method, const std::string& path, Route route);
    Group Root() { return Group(*this, "", false); }

    // Handlers for requests that match no route, tried in order; each returns
    // true when it has answered.
    void NoRoute(Check handler) { noRoute_.push_back(std::move(handler)); }

    // Serves one request: request log, recovery, CORS, lock check, then the
    // route or the no-route handlers. The answer is left in `res`, and the
    // signed-in user the session check found in `user` (0: none).
    void Serve(const http::Request& req, http::Response& res, int32_t* user = nullptr) const;

    // How the body of a request is taken before Serve, once its header has
    // arrived.
    struct BodyPlan {
        bool found = false;     // a route takes the request
        bool spool = false;     // kept in a file while it arrives (uploads)
        int64_t limit = 0;      // most bytes read; 0: no limit
        bool tokenless = false;  // a guarded route without a token that holds: a body over `limit` stays unread
        // The route's checks (address lock, session, rights) run on the
        // header before the body is read: an upload, or a body that may be
        // larger than the open routes take, behind the session check.
        bool admit = false;
        int32_t user = 0;  // the user the request's token names, when its signature holds
        // Behind the session check with such a token: while the body
        // arrives, its session is looked at again every few seconds.
        bool guarded = false;
    };
    BodyPlan PlanBody(const http::Request& req) const;
    // The user a request to a route behind the session check names by a
    // token whose signature holds; 0 for other requests. Neither the
    // session nor the rights are looked at.
    int32_t TokenUser(const http::Request& req) const;

    // The checks that stand ahead of a request's route, run on its header
    // alone before its body is read. True when they let it on (`user` is
    // then the signed-in user); else the refusal is in `res`, logged as the
    // request's answer, and the body is not to be read.
    bool Admit(const http::Request& req, http::Response& res, int32_t& user) const;

    const Route* Find(const std::string& method, const std::string& path) const;
    // The paths registered for a method, in no set order.
    std::vector<std::string> Paths(const std::string& method) const;
    const std::string& Mode() const { return mode_; }

    // Limits of zero or less keep the defaults.
    void SetBodyLimits(BodyLimits limits);

private:
    void Dispatch(http::Context& c) const;
    // The session check and the route's own checks; false when one answered.
    bool Checks(const Route& r, http::Context& c) const;
    // Most bytes of a body the route reads; 0 for an upload.
    int64_t LimitOf(const Route& r) const;

    std::string mode_;
    BodyLimits limits_;
    std::unordered_map<std::string, std::unordered_map<std::string, Route>> routes_;
    std::vector<Check> noRoute_;
};

// Joins a group prefix and a route path the way route registration does:
// exactly one "/" between them, whether or not the path starts with one.
std::string JoinPath(std::string_view prefix, std::string_view path);

}  // namespace route
