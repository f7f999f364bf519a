#pragma once
// Binding for handlers whose failure log line is not "<handler> invalid
// param", and for bodies that are a JSON array of records (batch deletes).
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "control/response.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "pub/code.h"
#include "route/context.h"

namespace control {

// Parses the body into a record that carries no validation rules. On failure
// logs logText with the error, replies 1001 and returns false.
template <class T>
bool BindJSONAs(route::Context& c, const std::string& logText, T& out) {
    if (std::string err = codec::Decode(c.Body(), out); !err.empty()) {
        logger::Error(logText, {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return false;
    }
    return true;
}

// Parses the body as an array of T (keys matched without regard to case).
// On failure logs logText with the error, replies 1001 and returns false.
template <class T>
bool BindJSONList(route::Context& c, const std::string& logText, std::vector<T>& out) {
    const std::string& body = c.Body();
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
    std::string err;
    if (ec) err = "invalid JSON: " + ec.message();
    else if (!v.is_array()) err = "JSON body is not an array";
    else err = codec::FromValue(v, out);
    if (!err.empty()) {
        logger::Error(logText, {logger::Err(err)});
        ResponseError(c, pub::CodeInvalidParm);
        return false;
    }
    return true;
}

}  // namespace control
