#pragma once
// Binding helpers for handlers whose log texts or bodies fall outside the
// common frame: a log message of the handler's own, records bound without
// their nested records' rules, and JSON lists.
#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "control/frame.h"

namespace control {

// Binds the body into req; with `validate`, applies req's own rules and
// answers a failure with the field map. Logs `logMsg` once on failure and
// answers 1001.
template <class T>
bool BindAs(route::Context& c, std::string_view logMsg, T& req, bool validate) {
    if (validate) return BindJSONLog(c, logMsg, req);
    if (std::string err = codec::Decode(c.Body(), req); !err.empty()) {
        logger::Error(logMsg, {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return false;
    }
    return true;
}

// Parses a JSON list body. Without `validate` only the binding counts; with
// it, an element that breaks its rules fails the whole list, answered with
// the code's own text.
template <class T>
bool BindList(route::Context& c, std::string_view logMsg, std::vector<T>& out, bool validate) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(c.Body(), ec);
    std::string err;
    if (ec) err = ec.message();
    else if (!v.is_array()) err = "body is not a JSON list";
    else err = codec::FromValue(v, out);
    if (err.empty() && validate) {
        for (const auto& e : out) {
            auto failures = Validate(e);
            if (!failures.empty()) {
                err = failures.begin()->second;
                break;
            }
        }
    }
    if (err.empty()) return true;
    logger::Error(logMsg, {logger::Err(err)});
    ResponseError(c, pub::CodeInvalidParm);
    return false;
}

}  // namespace control
