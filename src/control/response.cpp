/*
 * Each reply is an HTTP 200 carrying a JSON envelope of code, status, statusMsg, msg and data, in
 * that order. WriteEnvelope builds it as a boost::json object, for errors and ready values.
 * SuccessPrefix writes the same head as text so that data can be appended straight after it, and
 * WriteBody sends such text whole or from its spliced parts. GetCurrentUser and WithinRecordCap
 * are checks handlers run before doing their work.
 */
#include "control/response.h"

#include <boost/json.hpp>

#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "setting/setting.h"

namespace control {

namespace {

const char* kJSON = "application/json; charset=utf-8";

// The outcome travels in code and status only; the HTTP status is 200 for errors too.
void WriteEnvelope(http::Context& c, pub::ResCode code, pub::ResStatus status, const std::string& statusMsg,
                   boost::json::value msg, boost::json::value data) {
    boost::json::object env;
    env.reserve(5);
    env.emplace("code", code);
    env.emplace("status", status);
    env.emplace("statusMsg", statusMsg);
    env.emplace("msg", std::move(msg));
    env.emplace("data", std::move(data));
    c.Write(200, kJSON, codec::Serialize(env));
}

}  // namespace

namespace detail {

// Keys and their order match WriteEnvelope, so both paths give the same head. The caller appends
// the data and the closing brace.
std::string SuccessPrefix(pub::ResStatus status) {
    std::string out = "{\"code\":";
    codec::detail::WriteInt(out, pub::CodeSuccess);
    out += ",\"status\":";
    codec::detail::WriteInt(out, status);
    out += ",\"statusMsg\":";
    codec::detail::WriteString(out, pub::StatusText(status));
    out += ",\"msg\":";
    codec::detail::WriteString(out, pub::CodeText(pub::CodeSuccess));
    out += ",\"data\":";
    return out;
}

void WriteBody(http::Context& c, std::string body) { c.Write(200, kJSON, std::move(body)); }

void WriteBody(http::Context& c, codec::SplicedText body) {
    // With no spliced parts, the whole answer is already in text.
    if (body.pieces.empty()) return WriteBody(c, std::move(body.text));
    const size_t length = body.Size();
    // A reply of up to a megabyte goes out whole, as any other: one copy
    // costs less than writing its many parts. A larger one goes out from
    // its parts as they lie, the long shared texts never copied.
    if (length <= codec::SplicedText::kChunk) return WriteBody(c, body.Join());
    // The parts move into a shared pointer the callback owns, so they live as long as the callback
    // does.
    c.WriteFrom(200, kJSON, length,
                [body = std::make_shared<const codec::SplicedText>(std::move(body))](
                    const std::function<bool(std::string_view)>& write) { return body->WriteParts(write); });
}

}  // namespace detail

void ResponseSuccess(http::Context& c, pub::ResStatus status, const boost::json::value& data) {
    WriteEnvelope(c, pub::CodeSuccess, status, pub::StatusText(status), boost::json::value(pub::CodeText(pub::CodeSuccess)),
                  data);
}

void ResponseSuccess(http::Context& c, pub::ResStatus status, boost::json::value&& data) {
    WriteEnvelope(c, pub::CodeSuccess, status, pub::StatusText(status), boost::json::value(pub::CodeText(pub::CodeSuccess)),
                  std::move(data));
}

void ResponseSuccessJson(http::Context& c, const std::function<pub::ResStatus(std::string& out)>& write) {
    // The last answer sizes the buffer, so a large list is not grown step by step.
    static std::atomic<size_t> lastSize{4096};
    std::string body = detail::SuccessPrefix(pub::StatusOK);
    const size_t head = body.size();
    // lastSize is one value for every call of this function, on any thread; relaxed order suffices
    // since it only sizes a buffer.
    const size_t hint = lastSize.load(std::memory_order_relaxed);
    // An eighth of headroom: after an answer of 80000 bytes the next one reserves 90000.
    body.reserve(hint + hint / 8);
    const pub::ResStatus status = write(body);
    // The head was written for StatusOK before write ran. Any other status swaps in its own head,
    // which may differ in length, and the appended data stays in place.
    if (status != pub::StatusOK) body.replace(0, head, detail::SuccessPrefix(status));
    body += '}';
    lastSize.store(body.size(), std::memory_order_relaxed);
    detail::WriteBody(c, std::move(body));
}

void ResponseError(http::Context& c, pub::ResCode code) {
    WriteEnvelope(c, code, pub::StatusResCodeError, pub::StatusText(pub::StatusResCodeError),
                  boost::json::value(pub::CodeText(code)), nullptr);
}

void ResponseErrorWithMsg(http::Context& c, pub::ResCode code, const boost::json::value& msg) {
    WriteEnvelope(c, code, pub::StatusResCodeError, pub::StatusText(pub::StatusResCodeError), msg, nullptr);
}

std::pair<int32_t, std::string> GetCurrentUser(const http::Context& c) {
    if (const std::any* v = c.Get("userid")) {
        // The pointer form of any_cast gives null for any other stored type, so an id kept as
        // another integer type reads as not logged in.
        if (const int32_t* id = std::any_cast<int32_t>(v)) return {*id, ""};
    }
    return {0, pub::ErrorUserNotLogin};
}

bool WithinRecordCap(http::Context& c, std::string_view logText, size_t length) {
    // Without PqConfig the cap is 0, and only an empty list passes.
    const int64_t cap = setting::Conf.PqConfig ? setting::Conf.PqConfig->MaxRecord : 0;
    if (static_cast<int64_t>(length) <= cap) return true;
    logger::Error(logText, {logger::Err("a list of " + std::to_string(length) + " records, more than max_record " +
                                        std::to_string(cap))});
    // The reply is already sent here; on false the caller must return without writing another.
    ResponseSuccess(c, pub::StatusOverRecord, nullptr);
    return false;
}

void PubServerPing(http::Context& c) {
    boost::json::object data;
    data.emplace("name", setting::Conf.Name);
    data.emplace("globalpath", "/api/v1");
    ResponseSuccess(c, pub::StatusOK, boost::json::value(std::move(data)));
}

}  // namespace control
