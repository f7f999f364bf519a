#pragma once
// The handler frame shared by every API handler: bind and validate the body,
// put the current user into the acting-user field, call the data layer and
// reply with the envelope. A handler names its record, its acting-user field
// and its data call:
//
//   void AddDeptHandler(route::Context& c) {
//       control::FrameAs<pg::Department>(c, "AddDeptHandler", &pg::Department::createuserid,
//                                        [](pg::Department& d) { return d.Add(); });
//   }
//
// The data call returns either a status (the record is echoed as data) or a
// pair of status and the data to send.
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "control/response.h"
#include "control/validate.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "route/context.h"

namespace control {

// How a handler answers when the request carries no current user.
enum class NoUser {
    EchoRecord,  // 1099 with the bound record as msg (the usual answer)
    CodeText,    // 1099 with the code's text as msg
};

// Binds the JSON body into req (keys matched without regard to case, unknown
// keys ignored) and applies its validation rules. On failure logs once,
// replies 1001 and returns false.
// The same with the whole log text given, for handlers whose failure line is
// not "<handler> invalid param".
template <class T>
bool BindJSONLog(route::Context& c, std::string_view logText, T& req) {
    if (std::string err = codec::Decode(c.Body(), req); !err.empty()) {
        logger::Error(logText, {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return false;
    }
    auto failures = Validate(req);
    if (!failures.empty()) {
        boost::json::object fields;
        std::string text;
        for (const auto& [path, message] : removeTopStruct(failures)) {
            fields[path] = message;
            if (!text.empty()) text += "; ";
            text += message;
        }
        logger::Error(logText, {logger::Err(text)});
        ResponseErrorWithMsg(c, pub::CodeInvalidParm, boost::json::value(std::move(fields)));
        return false;
    }
    return true;
}

template <class T>
bool BindJSON(route::Context& c, std::string_view handler, T& req) {
    std::string logText;
    logText.reserve(handler.size() + 14);
    logText.append(handler).append(" invalid param");
    return BindJSONLog(c, logText, req);
}

// Reads the current user. On failure logs once, replies 1099 and returns false.
template <class T>
bool CurrentUser(route::Context& c, std::string_view handler, const T* req, int32_t& uid, NoUser how = NoUser::EchoRecord) {
    auto [id, err] = GetCurrentUser(c);
    if (!err.empty()) {
        logger::Error(std::string(handler) + " getCurrentUser failed", {logger::Err(err)});
        if (how == NoUser::EchoRecord && req) ResponseErrorWithMsg(c, pub::CodeInternalError, *req);
        else ResponseError(c, pub::CodeInternalError);
        return false;
    }
    uid = id;
    return true;
}

namespace detail {

template <class R>
struct IsStatusPair : std::false_type {};
template <class D>
struct IsStatusPair<std::pair<pub::ResStatus, D>> : std::true_type {};

// Replies with what the data call returned: a status (the record as data) or
// a status with its own data.
template <class R, class T>
void Reply(route::Context& c, R&& result, const T& record) {
    using Raw = std::decay_t<R>;
    if constexpr (IsStatusPair<Raw>::value) {
        ResponseSuccess(c, result.first, result.second);
    } else {
        static_assert(std::is_convertible_v<Raw, pub::ResStatus>, "a data call returns a status or a (status, data) pair");
        ResponseSuccess(c, static_cast<pub::ResStatus>(result), record);
    }
}

template <class T, class A>
void SetActing(T& req, A acting, int32_t uid) {
    if constexpr (std::is_member_object_pointer_v<A>) req.*acting = uid;
    else acting(req, uid);
}

}  // namespace detail

// Bind, validate, call, reply: for operations that record no acting user.
// `bindLog` is the whole log text of a body that does not bind (empty:
// "<handler> invalid param").
template <class T, class Op>
void Frame(route::Context& c, std::string_view handler, Op&& op, std::string_view bindLog = {}) {
    T req{};
    if (!(bindLog.empty() ? BindJSON(c, handler, req) : BindJSONLog(c, bindLog, req))) return;
    detail::Reply(c, op(req), req);
}

// Bind, validate, current user into the acting-user field (a member pointer
// or a callable taking the record and the user id), call, reply.
template <class T, class A, class Op>
void FrameAs(route::Context& c, std::string_view handler, A acting, Op&& op, NoUser how = NoUser::EchoRecord,
             std::string_view bindLog = {}) {
    T req{};
    if (!(bindLog.empty() ? BindJSON(c, handler, req) : BindJSONLog(c, bindLog, req))) return;
    int32_t uid = 0;
    if (!CurrentUser(c, handler, &req, uid, how)) return;
    detail::SetActing(req, acting, uid);
    detail::Reply(c, op(req), req);
}

// No body: the current user alone is the input (op takes the user id and
// returns a (status, data) pair).
template <class Op>
void FrameUser(route::Context& c, std::string_view handler, Op&& op, NoUser how = NoUser::CodeText) {
    int32_t uid = 0;
    if (!CurrentUser<int>(c, handler, nullptr, uid, how)) return;
    auto result = op(uid);
    ResponseSuccess(c, result.first, result.second);
}

}  // namespace control
