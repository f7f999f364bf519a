/*
 * Holds the frame helpers that do not depend on the record type. These are the refusals that log
 * and answer, list-body parsing, the builders of the standard log texts and the current-user read.
 * Each refusal returns false, so a template can return its result directly.
 */
#include "control/frame.h"

namespace control::detail {

bool RefuseBody(http::Context& c, std::string_view logText, const std::string& err) {
    logger::Error(logText, {logger::Err(err)});
    ResponseError(c, pub::CodeInvalidParm);
    return false;
}

bool RefuseRules(http::Context& c, std::string_view logText, const FieldErrors& failures) {
    boost::json::object fields;
    std::string text;
    // Each rule failure maps its path to its message in the msg object, and the messages are
    // joined with "; " for the log line. Two failures log as "a; b".
    for (const auto& [path, message] : removeTopStruct(failures)) {
        fields[path] = message;
        if (!text.empty()) text += "; ";
        text += message;
    }
    logger::Error(logText, {logger::Err(text)});
    ResponseErrorWithMsg(c, pub::CodeInvalidParm, boost::json::value(std::move(fields)));
    return false;
}

bool ParseList(http::Context& c, std::string_view logText, boost::json::value& v, std::string& err) {
    const std::string& body = c.Body();
    boost::system::error_code ec;
    // Bad JSON or a non-array still returns true with err set, and the caller answers. False is
    // returned only when WithinRecordCap has already answered.
    v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
    if (ec) err = "invalid JSON: " + ec.message();
    else if (!v.is_array()) err = "JSON body is not an array";
    else if (!WithinRecordCap(c, logText, v.get_array().size())) return false;
    return true;
}

std::string BindText(std::string_view handler) {
    std::string text;
    // 14 is the length of " invalid param".
    text.reserve(handler.size() + 14);
    text.append(handler).append(" invalid param");
    return text;
}

std::string NoUserText(std::string_view handler) {
    std::string text;
    // 22 is the length of " getCurrentUser failed".
    text.reserve(handler.size() + 22);
    text.append(handler).append(" getCurrentUser failed");
    return text;
}

std::string ReadUser(const http::Context& c, int32_t& uid) {
    auto [id, err] = GetCurrentUser(c);
    // When the read fails, uid is left unchanged.
    if (err.empty()) uid = id;
    return err;
}

bool RefuseNoUser(http::Context& c, std::string_view logText, const std::string& err, NoUser how,
                  const boost::json::value* echo) {
    logger::Error(logText, {logger::Err(err)});
    // CodeText, and EchoRecord without an echo, both fall through to a plain ResponseError.
    if (how == NoUser::EchoRecord && echo) ResponseErrorWithMsg(c, pub::CodeInternalError, *echo);
    else if (how == NoUser::Zero) ResponseErrorWithMsg(c, pub::CodeInternalError, boost::json::value(0));
    else ResponseError(c, pub::CodeInternalError);
    return false;
}

}  // namespace control::detail
