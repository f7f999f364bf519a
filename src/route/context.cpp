#include "route/context.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "route/clientip.h"

namespace route {

namespace {

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The Content-Length of a request: every value the same run of digits.
// -1 when a value is not one, or the values differ.
int64_t ContentLength(const httplib::Request& req) {
    int64_t out = -1;
    auto [from, to] = req.headers.equal_range("Content-Length");
    for (auto it = from; it != to; ++it) {
        const std::string& v = it->second;
        if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            return -1;
        int64_t n = std::stoll(v);
        if (out >= 0 && n != out) return -1;
        out = n;
    }
    return out;
}

}  // namespace

Context::Context(const httplib::Request& req, httplib::Response& res)
    : req_(req), res_(res), started_(std::chrono::steady_clock::now()) {
    // How the body is framed (RFC 9112 section 6). A request with neither
    // header has no body: it is never read, or httplib would wait for the
    // connection to close.
    const bool chunkedHeader = req.has_header("Transfer-Encoding");
    const bool lengthHeader = req.has_header("Content-Length");
    if (chunkedHeader) {
        hasBody_ = true;
        // httplib finds the end of a body whose only transfer coding is
        // chunked, and reads no chunked body of a DELETE.
        readable_ = req.get_header_value_count("Transfer-Encoding") == 1 &&
                    IEquals(req.get_header_value("Transfer-Encoding"), "chunked") && req.method != "DELETE";
        // Both headers: the transfer coding decides, and the connection does
        // not outlive the request.
        if (lengthHeader) close_ = true;
    } else if (lengthHeader) {
        declared_ = ContentLength(req);
        hasBody_ = declared_ != 0;
        readable_ = declared_ > 0;
    }
}

const std::string& Context::Method() const { return req_.method; }
const std::string& Context::Path() const { return req_.path; }

void Context::SetReader(const httplib::ContentReader* reader) { reader_ = reader; }

bool Context::BodyTooLarge() const { return tooLarge_ || (limit_ > 0 && declared_ > limit_); }

bool Context::ReadRaw(const std::function<bool(const char*, size_t)>& receiver) {
    // httplib hands a multipart body only to a multipart reader, and calls a
    // missing part receiver when asked for plain bytes. Any body can be read
    // as bytes, so the content type is set aside for the read. The request is
    // httplib's own mutable object, handed to handlers as const.
    auto& headers = const_cast<httplib::Request&>(req_).headers;
    auto type = headers.equal_range("Content-Type").first;
    std::string saved;
    const bool multipart = type != headers.end() && req_.is_multipart_form_data();
    if (multipart) saved = std::exchange(type->second, "application/octet-stream");
    // A read that fails sets httplib's own status of the answer (400, 413, 415).
    const int status = res_.status;
    bool ok = false;
    try {
        ok = (*reader_)(receiver);
    } catch (...) {
        if (multipart) type->second = std::move(saved);
        res_.status = status;
        throw;
    }
    if (multipart) type->second = std::move(saved);
    res_.status = status;
    return ok;
}

const std::string& Context::Body() {
    if (!reader_) return req_.body;
    if (bodyRead_) return body_;
    bodyRead_ = true;
    bodyDone_ = !hasBody_;
    if (!hasBody_ || !readable_ || BodyTooLarge()) return body_;
    if (declared_ > 0) body_.reserve(static_cast<size_t>(declared_));
    bodyDone_ = ReadRaw([this](const char* data, size_t len) {
        if (limit_ > 0 && static_cast<int64_t>(body_.size() + len) > limit_) {
            tooLarge_ = true;
            return false;
        }
        body_.append(data, len);
        return true;
    });
    // Part of a body is no body.
    if (!bodyDone_) std::string().swap(body_);
    return body_;
}

const httplib::ContentReader* Context::Reader() {
    if (!reader_ || bodyRead_ || !hasBody_ || !readable_) return nullptr;
    bodyRead_ = true;
    // The route's reads go through here, so that the engine knows whether the
    // body was read to its end.
    handedOut_ = std::make_unique<httplib::ContentReader>(
        [this](httplib::ContentReceiver receiver) {
            bodyDone_ = ReadRaw(receiver);
            return bodyDone_;
        },
        [this](httplib::MultipartContentHeader header, httplib::ContentReceiver receiver) {
            const int status = res_.status;
            bodyDone_ = (*reader_)(std::move(header), std::move(receiver));
            res_.status = status;
            return bodyDone_;
        });
    return handedOut_.get();
}

void Context::FinishBody(int64_t maxBytes) {
    if (!hasBody_) return;
    if (!reader_ || !readable_) {
        close_ = true;
        return;
    }
    if (bodyRead_) {
        if (!bodyDone_) close_ = true;
        return;
    }
    bodyRead_ = true;
    if (declared_ > maxBytes) {
        close_ = true;
        return;
    }
    int64_t seen = 0;
    bodyDone_ = ReadRaw([&](const char*, size_t len) {
        seen += static_cast<int64_t>(len);
        return seen <= maxBytes;
    });
    if (!bodyDone_) close_ = true;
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

// A later answer replaces an earlier one sent from a source.
void DropSource(httplib::Response& res) {
    res.content_length_ = 0;
    res.content_provider_ = nullptr;
    res.content_provider_resource_releaser_ = nullptr;
}

// httplib's set_content takes the body by const reference and copies it: a
// list of many megabytes would be copied once more into fresh memory. The
// body moves in instead, with the header set_content would write.
void SetContent(httplib::Response& res, std::string body, std::string_view contentType) {
    DropSource(res);
    res.body = std::move(body);
    res.headers.erase("Content-Type");
    res.set_header("Content-Type", std::string(contentType));
}
}  // namespace

void Context::Write(int status, std::string_view contentType, std::string body) {
    IgnoreRanges(req_);
    status_ = status;
    size_ = static_cast<int64_t>(body.size());
    res_.status = status;
    SetContent(res_, std::move(body), contentType);
}

void Context::WriteFrom(int status, std::string_view contentType, size_t length, Source source) {
    IgnoreRanges(req_);
    status_ = status;
    size_ = static_cast<int64_t>(length);
    res_.status = status;
    SetContent(res_, {}, contentType);
    // httplib asks for the rest from `offset` until `length` bytes went out;
    // the source writes them all on the first call.
    res_.set_content_provider(length, std::string(contentType),
                              [source = std::move(source)](size_t offset, size_t, httplib::DataSink& sink) {
                                  if (offset != 0) return false;
                                  return source([&sink](std::string_view part) {
                                      return sink.write(part.data(), part.size());
                                  });
                              });
}

void Context::WriteStatus(int status) {
    IgnoreRanges(req_);
    status_ = status;
    size_ = 0;
    res_.status = status;
    DropSource(res_);
    res_.body.clear();
    res_.headers.erase("Content-Type");
}

void Context::WriteFile(std::string_view contentType, std::string body) {
    // httplib answers 206 and slices the body when the request names a range.
    status_ = req_.ranges.empty() ? 200 : 206;
    size_ = static_cast<int64_t>(body.size());
    res_.status = -1;
    SetContent(res_, std::move(body), contentType);
}

}  // namespace route
