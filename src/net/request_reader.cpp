#include "net/request_reader.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace net {

namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

// The prefix that sets a framing header's name aside.
constexpr std::string_view kMask = "x-engine-unframed-";

}  // namespace

bool KnownMethod(std::string_view m) {
    static constexpr std::string_view kMethods[] = {"GET",     "HEAD",  "POST",  "PUT", "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return std::find(std::begin(kMethods), std::end(kMethods), m) != std::end(kMethods);
}

namespace {

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string DecodePath(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string out;
    out.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%') {
            if (i + 5 < target.size() && target[i + 1] == 'u') {
                unsigned cp = 0;
                bool ok = true;
                for (size_t k = 2; k < 6; ++k) {
                    int d = HexDigit(target[i + k]);
                    ok = ok && d >= 0;
                    cp = cp * 16 + static_cast<unsigned>(d);
                }
                if (ok) {
                    AppendUtf8(out, cp);
                    i += 5;
                    continue;
                }
            } else if (i + 2 < target.size()) {
                int hi = HexDigit(target[i + 1]), lo = HexDigit(target[i + 2]);
                if (hi >= 0 && lo >= 0) {
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    continue;
                }
            }
        }
        out += target[i];
    }
    return out;
}

namespace {

// The Content-Length of a request: every value the same run of digits; -1
// when a value is not one, or the values differ.
int64_t ContentLength(const http::HeaderList& headers) {
    int64_t out = -1;
    for (const auto& [k, v] : headers) {
        if (!http::IEquals(k, "Content-Length")) continue;
        if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            return -1;
        int64_t n = std::stoll(v);
        if (out >= 0 && n != out) return -1;
        out = n;
    }
    return out;
}

}  // namespace

Framing FramingOf(const http::Request& req) {
    Framing f;
    size_t codings = 0;
    const std::string* coding = nullptr;
    bool length = false;
    for (const auto& [k, v] : req.headers) {
        if (http::IEquals(k, "Transfer-Encoding")) {
            ++codings;
            coding = &v;
        } else if (http::IEquals(k, "Content-Length")) {
            length = true;
        }
    }
    if (codings > 0) {
        // Only a body whose one transfer coding is chunked has an end to find;
        // with a length beside it, or in an HTTP/1.0 request (which has no
        // transfer codings), the framing cannot be trusted and the connection
        // ends after the request.
        f.hasBody = true;
        f.readable = codings == 1 && http::IEquals(*coding, "chunked") && req.method != "DELETE";
        f.closes = length || req.version != "HTTP/1.1";
    } else if (length) {
        f.declared = ContentLength(req.headers);
        f.hasBody = f.declared != 0;
        f.readable = f.declared > 0;
    }
    // Bodies are read for the methods that carry one; any other request's
    // body is left, and the connection ends with the answer.
    const std::string& m = req.method;
    if (!(m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE")) f.readable = false;
    return f;
}

std::string MaskFraming(std::string_view block) {
    std::string out;
    out.reserve(block.size() + 64);
    size_t start = 0;
    bool first = true;
    while (start < block.size()) {
        size_t end = block.find("\r\n", start);
        end = end == std::string_view::npos ? block.size() : end + 2;
        std::string_view line = block.substr(start, end - start);
        if (!first) {
            std::string_view name = line.substr(0, line.find(':'));
            if (http::IEquals(name, "Content-Length") || http::IEquals(name, "Transfer-Encoding")) out += kMask;
        }
        out += line;
        first = false;
        start = end;
    }
    return out;
}

RequestParser::RequestParser(http::Request& req, bool unmask) : req_(req), unmask_(unmask) {
    header_limit(kHeaderLimit);
    body_limit(boost::none);  // set per route once the header is read
    eager(false);             // stop after the header
}

void RequestParser::on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                                    beast::error_code&) {
    req_.method.assign(method.data(), method.size());
    req_.target.assign(target.data(), target.size());
    req_.version = "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10);
}

void RequestParser::on_field_impl(bhttp::field, beast::string_view name, beast::string_view value, beast::error_code&) {
    if (headerDone_) return;  // a trailer
    std::string_view n(name.data(), name.size());
    if (unmask_ && n.substr(0, kMask.size()) == kMask) n.remove_prefix(kMask.size());
    req_.headers.emplace_back(std::string(n), std::string(value.data(), value.size()));
}

std::size_t RequestParser::on_body_impl(beast::string_view body, beast::error_code& ec) {
    if (sink && !sink(std::string_view(body.data(), body.size()))) {
        ec = bhttp::error::body_limit;
        return 0;
    }
    return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) {
    return on_body_impl(body, ec);
}

}  // namespace net
