/*
 * Sets up the HTTP engine and provides the CORS and address-lock middleware, plus the arithmetic
 * for lock time. Setup installs the trusted proxies, the session and token checks, the body
 * limits, the /api/v1 groups, POST /ping and the web-client fallbacks, in that order.
 * IpBlackListMiddleWare reads the lock record for the client address from the cache and lets the
 * request through when there is none. Otherwise it calls LockMinutesPast with the configured lock
 * length. It then either refuses the request with the minutes left, or deletes the expired record
 * and continues.
 */
#include "route/route.h"

#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <limits>

#include "control/response.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "pub/doctype.h"
#include "http/clientip.h"
#include "route/groups.h"
#include "route/iplock.h"
#include "route/session_check.h"
#include "setting/setting.h"
#include "ui/ui.h"

namespace route {

int32_t LockMinutesPast(int64_t startUnixMicro, int32_t lockedMinutes, int64_t nowUnixMicro) {
    // The sum is computed in long double, so a large lockedMinutes times 60e6 cannot overflow an
    // integer.
    long double endMicro = static_cast<long double>(startUnixMicro) + static_cast<long double>(lockedMinutes) * 60e6L;
    long double x = (static_cast<long double>(nowUnixMicro) - endMicro) / 60e6L;
    // Example: for a 30-minute lock that started 10.5 minutes ago, x = -19.5 and r = -19, so the
    // caller waits 19 more minutes. At 30.2 minutes, r = 1. With under a minute left, x lies in
    // (-1, 0), r is 0 and the lock counts as over.
    long double r = std::ceil(x);
    // Clamped to the int32 range, so an extreme start time or lock length still converts cleanly.
    if (r < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

namespace {

// The lock reply: exactly code, msg, status, statusMsg.
void LockReply(http::Context& c, pub::ResStatus status, const std::string& statusMsg) {
    boost::json::object o;
    o.reserve(4);
    // The transport code is success even for a refusal; the outcome is carried in status and
    // statusMsg.
    o.emplace("code", pub::CodeSuccess);
    o.emplace("msg", pub::CodeText(pub::CodeSuccess));
    o.emplace("status", status);
    o.emplace("statusMsg", statusMsg);
    c.Write(200, "application/json; charset=utf-8", codec::Serialize(o));
}

int64_t NowUnixMicro() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Cors(http::Context& c, const Next& next) {
    // The headers are set only when Origin is present, and they echo that origin back, since a
    // wildcard origin is not accepted alongside credentials.
    if (c.HasHeader("Origin")) {
        c.SetHeader("Access-Control-Allow-Origin", c.Header("Origin"));
        c.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE,UPDATE");
        c.SetHeader("Access-Control-Allow-Headers", "Content-Type, Content-Length, Authorization, Accept, X-Requested-With");
        c.SetHeader("Access-Control-Expose-Headers",
                    "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers");
        c.SetHeader("Access-Control-Max-Age", "172800");
        c.SetHeader("Access-Control-Allow-Credentials", "true");
    }
    // A preflight OPTIONS request ends here with an empty 200 and never reaches the routes,
    // whether or not Origin was sent.
    if (c.Method() == "OPTIONS") {
        c.WriteStatus(200);
        return;
    }
    next();
}

void IpBlackListMiddleWare(http::Context& c, const Next& next) {
    const std::string key = IpLockKey(c.ClientIP());
    int32_t exist = 0;
    std::string value;
    // If the cache read fails, the request is refused with an internal-error reply instead of
    // being let through.
    if (std::string err = cache::GetOther(key, exist, value); !err.empty()) {
        logger::Error("IpBlackListMiddleWare cache.GetOther failed:", {logger::Err(err)});
        LockReply(c, pub::StatusInternalError, pub::StatusText(pub::StatusInternalError));
        return;
    }
    // Any value other than 1 means there is no lock record, so the request goes on.
    if (exist != 1) {
        next();
        return;
    }
    IpLock lock;
    if (std::string err = codec::Decode(value, lock); !err.empty()) {
        logger::Error("IpBlackListMiddleWare decode IpLock failed:", {logger::Err(err)});
        LockReply(c, pub::StatusInternalError, pub::StatusText(pub::StatusInternalError));
        return;
    }
    // The lock length comes from the current setting, not from the record, so changing
    // IpLockedMinutes also changes locks already in force.
    int32_t r = LockMinutesPast(lock.starttime.unixMicro, setting::Conf.IpLockedMinutes, NowUnixMicro());
    if (r < 0) {
        // The value is widened to int64 before negating, so even INT32_MIN becomes a positive
        // count of minutes.
        LockReply(c, pub::StatusResReject, "IP已经锁定,请" + std::to_string(-static_cast<int64_t>(r)) + "分钟后再试");
        return;
    }
    // An expired lock is deleted by the first request after it ends, and that request then
    // proceeds.
    cache::DelOther(key);
    next();
}

std::unique_ptr<Engine> Setup(const std::string& mode) {
    http::ProxySet trusted;
    // A parse error is logged, and start-up goes on with the set as Parse left it.
    if (std::string err = trusted.Parse(setting::Conf.TrustedProxies); !err.empty())
        logger::Error("trusted_proxies has an invalid entry; it is ignored", {logger::Err(err)});
    http::SetTrustedProxies(std::move(trusted));

    SetSessionCheck(JWTAuthMiddleware);
    SetTokenCheck([](const http::Request& req) {
        const std::string* auth = req.Header("Authorization");
        // A request without an Authorization header yields user 0.
        return auth ? TokenUser(*auth) : 0;
    });
    auto engine = std::make_unique<Engine>(mode);
    engine->SetBodyLimits({setting::Conf.OpenMaxBodyBytes, setting::Conf.MaxBodyBytes});
    Group v1 = engine->Root().Sub("/api/v1");
    RegisterGroups(v1);
    engine->Root().Post("/ping", control::PubServerPing);
    // Whatever no route takes is the web client's: a file of its build, or
    // its entry page.
    engine->NoRoute(ui::ServeBuild);
    // This fallback always reports the request as handled, answering with the web client's entry
    // page.
    engine->NoRoute([](http::Context& c) {
        ui::ServeEntryPage(c);
        return true;
    });
    return engine;
}

}  // namespace route
