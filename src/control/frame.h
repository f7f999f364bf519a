#pragma once
// The handler frame shared by every API handler, and the one set of binding
// helpers: bind and validate the body, put the current user into the
// acting-user field, call the data layer and reply with the envelope. A
// handler names its record, its acting-user field (a member pointer, or a
// callable that takes the record and the user id) and its data call:
//
//   void AddDeptHandler(http::Context& c) {
//       control::FrameAs<pg::Department>(
//           c, "AddDeptHandler", [](pg::Department& d, int32_t uid) { d.createuser.id = uid; },
//           [](pg::Department& d) {
//               std::string err;
//               return d.AddDept(err);
//           });
//   }
//
// The data call returns either a status (the record is echoed as data) or a
// pair of status and the data to send.
//
// Archives and bills build their handlers from their declaration instead
// (control/archive.h), on the same frame.
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "control/response.h"
#include "control/validate.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "http/context.h"

namespace control {

// How a handler answers when the request carries no current user.
enum class NoUser {
    EchoRecord,  // 1099 with the bound record as msg (the usual answer)
    CodeText,    // 1099 with the code's text as msg
    Zero,        // 1099 with msg 0
};

// Whether a bound record's validation rules apply. Skip binds records whose
// nested records carry rules that do not hold for this request.
enum class Rules { Apply, Skip };

// The parts of the frame that do not depend on the record, compiled once in
// frame.cpp: a handler file instantiates only the calls into the record's
// compiled codec (see pkg/codec/record.h) and these.
namespace detail {

// Logs logText with err and answers 1001; false.
bool RefuseBody(http::Context& c, std::string_view logText, const std::string& err);
// Logs logText with the broken rules' messages and answers 1001 with the
// field map as msg; false.
bool RefuseRules(http::Context& c, std::string_view logText, const FieldErrors& failures);
// Parses a body that is to be a JSON array into v. Sets err when it is no
// array; answers and returns false when it is longer than the record cap.
bool ParseList(http::Context& c, std::string_view logText, boost::json::value& v, std::string& err);
// "<handler> invalid param" and "<handler> getCurrentUser failed".
std::string BindText(std::string_view handler);
std::string NoUserText(std::string_view handler);
// The current user into uid: "" or why there is none.
std::string ReadUser(const http::Context& c, int32_t& uid);
// Logs logText with err and answers 1099 as `how` says (EchoRecord: with
// *echo as msg when given, else the code's text); false.
bool RefuseNoUser(http::Context& c, std::string_view logText, const std::string& err, NoUser how,
                  const boost::json::value* echo);

}  // namespace detail

// Binds the JSON body into req (keys matched without regard to case, unknown
// keys ignored) and, with Rules::Apply, applies its validation rules. On
// failure logs logText once with the error, replies 1001 (a broken rule:
// with the field map as msg) and returns false.
template <class T>
bool BindJSONLog(http::Context& c, std::string_view logText, T& req, Rules rules = Rules::Apply) {
    if (std::string err = codec::Decode(c.Body(), req); !err.empty()) return detail::RefuseBody(c, logText, err);
    if (rules == Rules::Skip) return true;
    auto failures = Validate(req);
    if (!failures.empty()) return detail::RefuseRules(c, logText, failures);
    return true;
}

// Binds a body that is a JSON array of T. With Rules::Apply an element that
// breaks its rules fails the whole list (answered with the code's own text).
// On failure logs logText with the error, replies 1001 and returns false; a
// list longer than the record cap is answered as WithinRecordCap does.
template <class T>
bool BindJSONList(http::Context& c, std::string_view logText, std::vector<T>& out, Rules rules = Rules::Skip) {
    boost::json::value v;
    std::string err;
    if (!detail::ParseList(c, logText, v, err)) return false;
    if (err.empty()) err = codec::FromValue(v, out);
    if (err.empty() && rules == Rules::Apply) {
        for (const auto& e : out) {
            auto failures = Validate(e);
            if (!failures.empty()) {
                err = failures.begin()->second;
                break;
            }
        }
    }
    if (err.empty()) return true;
    return detail::RefuseBody(c, logText, err);
}

template <class T>
bool BindJSON(http::Context& c, std::string_view handler, T& req) {
    return BindJSONLog(c, detail::BindText(handler), req);
}

// Reads the current user. On failure logs logText once, replies 1099 and
// returns false.
template <class T>
bool CurrentUserLog(http::Context& c, std::string_view logText, const T* req, int32_t& uid,
                    NoUser how = NoUser::EchoRecord) {
    const std::string err = detail::ReadUser(c, uid);
    if (err.empty()) return true;
    if (how == NoUser::EchoRecord && req) {
        const boost::json::value echo = detail::AsValue(*req);
        return detail::RefuseNoUser(c, logText, err, how, &echo);
    }
    return detail::RefuseNoUser(c, logText, err, how, nullptr);
}

// The same, logged as "<handler> getCurrentUser failed".
template <class T>
bool CurrentUser(http::Context& c, std::string_view handler, const T* req, int32_t& uid, NoUser how = NoUser::EchoRecord) {
    return CurrentUserLog(c, detail::NoUserText(handler), req, uid, how);
}

namespace detail {

template <class R>
struct IsStatusPair : std::false_type {};
template <class D>
struct IsStatusPair<std::pair<pub::ResStatus, D>> : std::true_type {};

// Replies with what the data call returned: a status (the record as data) or
// a status with its own data.
template <class R, class T>
void Reply(http::Context& c, R&& result, const T& record) {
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
void Frame(http::Context& c, std::string_view handler, Op&& op, std::string_view bindLog = {}) {
    T req{};
    if (!(bindLog.empty() ? BindJSON(c, handler, req) : BindJSONLog(c, bindLog, req))) return;
    detail::Reply(c, op(req), req);
}

// Bind, validate, current user into the acting-user field (a member pointer
// or a callable taking the record and the user id), call, reply.
template <class T, class A, class Op>
void FrameAs(http::Context& c, std::string_view handler, A acting, Op&& op, NoUser how = NoUser::EchoRecord,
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
void FrameUser(http::Context& c, std::string_view handler, Op&& op, NoUser how = NoUser::CodeText) {
    int32_t uid = 0;
    if (!CurrentUser<int>(c, handler, nullptr, uid, how)) return;
    auto result = op(uid);
    ResponseSuccess(c, result.first, result.second);
}

// The log lines of a handler whose texts are not "<handler> invalid param"
// and "<handler> getCurrentUser failed".
struct HandlerTexts {
    std::string_view bind;
    std::string_view noUser;
};

// Frame with the handler's own log texts.
template <class T, class Op>
void FrameLog(http::Context& c, const HandlerTexts& texts, Op&& op) {
    T req{};
    if (!BindJSONLog(c, texts.bind, req)) return;
    detail::Reply(c, op(req), req);
}

// FrameAs with the handler's own log texts.
template <class T, class A, class Op>
void FrameAsLog(http::Context& c, const HandlerTexts& texts, A acting, Op&& op) {
    T req{};
    if (!BindJSONLog(c, texts.bind, req)) return;
    int32_t uid = 0;
    if (!CurrentUserLog(c, texts.noUser, &req, uid)) return;
    detail::SetActing(req, acting, uid);
    detail::Reply(c, op(req), req);
}

// Delete, confirm and cancel-confirm of a bill: the acting user is passed to
// Method(user, err), the bill goes back as the call left it.
template <class R, auto Method>
void ActOn(http::Context& c, const HandlerTexts& texts) {
    int32_t uid = 0;
    FrameAsLog<R>(
        c, texts, [&uid](R&, int32_t u) { uid = u; },
        [&uid](R& r) {
            std::string err;
            return (r.*Method)(uid, err);
        });
}

}  // namespace control
