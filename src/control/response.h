#pragma once
// The one reply envelope of the API and the reader of the current user.
#include <atomic>
#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "http/context.h"

namespace control {

// { code 1000, status, its text, msg "success", data }.
void ResponseSuccess(http::Context& c, pub::ResStatus status, const boost::json::value& data);
// The same, taking the data over instead of copying it (large lists).
void ResponseSuccess(http::Context& c, pub::ResStatus status, boost::json::value&& data);
// { code, status 90901, "响应错误", msg the code's text, data null }.
void ResponseError(http::Context& c, pub::ResCode code);
// { code, status 90901, "响应错误", msg the given value, data null }.
void ResponseErrorWithMsg(http::Context& c, pub::ResCode code, const boost::json::value& msg);

namespace detail {
template <class T>
boost::json::value AsValue(const T& v) {
    if constexpr (std::is_constructible_v<boost::json::value, const T&>) return boost::json::value(v);
    else return codec::ToValue(v);
}
}  // namespace detail

namespace detail {
// The success envelope up to and including `"data":`.
std::string SuccessPrefix(pub::ResStatus status);
// Sends a finished envelope.
void WriteBody(http::Context& c, std::string body);
// Sends a finished envelope whose long shared texts stand apart (see
// codec::Splicer): the reply is sent from the parts.
void WriteBody(http::Context& c, codec::SplicedText body);
}  // namespace detail

// Records and lists are written straight into the answer, without a JSON
// tree in between; the text is the same.
template <class T>
void ResponseSuccess(http::Context& c, pub::ResStatus status, const T& data) {
    if constexpr (std::is_constructible_v<boost::json::value, const T&>) {
        ResponseSuccess(c, status, boost::json::value(data));
    } else {
        // The last answer of this kind sizes the buffer: a large list is
        // written without growing (and copying) its text step by step.
        static std::atomic<size_t> lastSize{256};
        std::string body = detail::SuccessPrefix(status);
        const size_t hint = lastSize.load(std::memory_order_relaxed);
        body.reserve(hint + hint / 8);
        codec::Splicer splicer(body);
        codec::Append(body, data);
        body += '}';
        lastSize.store(body.size(), std::memory_order_relaxed);
        detail::WriteBody(c, splicer.Take());
    }
}
// The success envelope around data written as JSON text by `write`, which
// appends it to the answer and returns the status. The text is written in
// place, after an envelope head that assumes status 0.
void ResponseSuccessJson(http::Context& c, const std::function<pub::ResStatus(std::string& out)>& write);

template <class T>
void ResponseErrorWithMsg(http::Context& c, pub::ResCode code, const T& msg) {
    ResponseErrorWithMsg(c, code, detail::AsValue(msg));
}

// The user id the session check left on the request: (id, "") when present
// as a 32-bit integer, else (0, pub::ErrorUserNotLogin).
std::pair<int32_t, std::string> GetCurrentUser(const http::Context& c);

// A list posted in one request (a batch delete, a set of file hashes) is no
// longer than postgresql.max_record, the most rows any list shows a client.
// A longer one is answered status 90905 with no data (logged as logText with
// the length) before anything is read or written, and false is returned.
bool WithinRecordCap(http::Context& c, std::string_view logText, size_t length);

// POST /ping and POST /api/v1/pub/ping: the configured name and the API path.
void PubServerPing(http::Context& c);

}  // namespace control
