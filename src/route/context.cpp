#include "route/context.h"

#include <httplib.h>

#include "route/clientip.h"

namespace route {

Context::Context(const httplib::Request& req, httplib::Response& res)
    : req_(req), res_(res), started_(std::chrono::steady_clock::now()) {}

const std::string& Context::Method() const { return req_.method; }
const std::string& Context::Path() const { return req_.path; }
const std::string& Context::Body() {
    if (reader_ && !bodyRead_) {
        bodyRead_ = true;
        (*reader_)([this](const char* data, size_t len) {
            body_.append(data, len);
            return true;
        });
        return body_;
    }
    return reader_ ? body_ : req_.body;
}

const httplib::ContentReader* Context::Reader() {
    if (!reader_ || bodyRead_) return nullptr;
    bodyRead_ = true;
    return reader_;
}

void Context::DrainBody() {
    if (reader_ && !bodyRead_) {
        bodyRead_ = true;
        (*reader_)([](const char*, size_t) { return true; });
    }
}

std::string_view Context::RawQuery() const {
    std::string_view t = req_.target;
    auto q = t.find('?');
    return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string Context::Header(const std::string& name) const { return req_.get_header_value(name); }
bool Context::HasHeader(const std::string& name) const { return req_.has_header(name); }

const std::string& Context::ClientIP() {
    if (!clientIPDone_) {
        clientIP_ = ResolveClientIP(req_.remote_addr, req_.get_header_value("X-Forwarded-For"),
                                    req_.get_header_value("X-Real-IP"), TrustedProxies());
        clientIPDone_ = true;
    }
    return clientIP_;
}

const std::any* Context::Get(const std::string& key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : &it->second;
}

void Context::SetHeader(const std::string& name, const std::string& value) { res_.set_header(name, value); }

namespace {
// Byte ranges apply to build files only: httplib would otherwise slice any
// answer of a request that names a range. The request object is httplib's
// own mutable one, handed to handlers as const.
void IgnoreRanges(const httplib::Request& req) {
    if (!req.ranges.empty()) const_cast<httplib::Request&>(req).ranges.clear();
}
}  // namespace

void Context::Write(int status, std::string_view contentType, std::string body) {
    IgnoreRanges(req_);
    status_ = status;
    size_ = static_cast<int64_t>(body.size());
    res_.status = status;
    res_.set_content(std::move(body), std::string(contentType));
}

void Context::WriteStatus(int status) {
    IgnoreRanges(req_);
    status_ = status;
    size_ = 0;
    res_.status = status;
    res_.body.clear();
    res_.headers.erase("Content-Type");
}

void Context::WriteFile(std::string_view contentType, std::string body) {
    // httplib answers 206 and slices the body when the request names a range.
    status_ = req_.ranges.empty() ? 200 : 206;
    size_ = static_cast<int64_t>(body.size());
    res_.status = -1;
    res_.set_content(std::move(body), std::string(contentType));
}

}  // namespace route
