#pragma once
// One request on its way through the engine: the request as received, the
// answer being built, the values the session check leaves for the handlers,
// the client address and the errors attached while handling it.
#include <any>
#include <functional>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/message.h"

namespace http {

class Context {
public:
    Context(const Request& req, Response& res);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    const Request& Req() const { return req_; }
    Response& Res() { return res_; }

    const std::string& Method() const;
    const std::string& Path() const;
    // The raw query string (without "?"), empty when none.
    std::string_view RawQuery() const;
    // The whole request body. Empty when the request has none, when it
    // cannot be read, or when it is larger than the body limit (BodyTooLarge
    // then tells). A body kept in a file is read from it here on first use.
    const std::string& Body();
    // The body as the file it was kept in while it arrived (uploads);
    // nullptr when it is not in one.
    const BodyFile* File() const { return req_.file.get(); }
    // Most bytes Body() takes (0: no limit).
    void SetBodyLimit(int64_t limit) { limit_ = limit; }
    int64_t BodyLimit() const { return limit_; }
    // The body is larger than the limit: declared so, or found so while read.
    bool BodyTooLarge() const;
    // The connection is closed once the answer is written.
    bool CloseAfter() const { return close_; }
    void SetCloseAfter() { close_ = true; }
    // A request header; empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;

    // The client address used by the lock check, the request log and the
    // login failure records (computed once per request).
    const std::string& ClientIP();

    // Values set during the request ("userid" as int32_t, "usercode", "tokenid").
    void Set(const std::string& key, std::any value) { keys_[key] = std::move(value); }
    const std::any* Get(const std::string& key) const;

    // Errors attached while handling the request; the request log shows them.
    void AddError(std::string text) { errors_.push_back(std::move(text)); }
    const std::vector<std::string>& Errors() const { return errors_; }

    // Answer headers and body. Write may be called once per request; a second
    // call replaces the first answer (handlers stop after their first reply).
    void SetHeader(const std::string& name, const std::string& value);
    void Write(int status, std::string_view contentType, std::string body);
    // An answer of `length` bytes that `source` gives after the handler has
    // returned: it calls `write` with the body's parts in order and answers
    // false when a write answered false. The parts are sent from where they
    // lie, after the source returned: it must keep alive all that it hands
    // out for as long as it is kept.
    using Source = Response::Source;
    void WriteFrom(int status, std::string_view contentType, size_t length, Source source);
    // An answer without body (redirects, pre-flight, 500 after a crash).
    void WriteStatus(int status);
    // A file of the web client: 200, or 206 with the parts the Range header
    // names (overlapping and adjacent ones merged; past 16 parts, or with no
    // Range, the whole file with 200), or 416 when none lies in the file. A
    // Range header that is no byte-range set (another unit, a range that
    // does not parse) is ignored: the whole file with 200.
    void WriteFile(std::string_view contentType, std::string body);

    bool Written() const { return size_ >= 0; }
    // HTTP status of the answer (200 until something else is written).
    int Status() const { return status_; }
    // Bytes of the answer's body, -1 when nothing was written.
    int64_t Size() const { return size_; }

    std::chrono::steady_clock::time_point Started() const { return started_; }

private:
    const Request& req_;
    Response& res_;
    std::unordered_map<std::string, std::any> keys_;
    std::vector<std::string> errors_;

    int64_t limit_ = 0;
    bool tooLarge_ = false;
    bool bodyTaken_ = false;  // a body kept in a file has been read into body_
    bool close_ = false;
    std::string body_;
    std::string clientIP_;
    bool clientIPDone_ = false;
    int status_ = 200;
    int64_t size_ = -1;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace http
