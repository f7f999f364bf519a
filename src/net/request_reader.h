#pragma once
// How a request comes off the wire: Beast's parser filling the engine's own
// request, and what the engine reads of its header (method, path, framing).
// Only the engine's connection code includes this.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace net {

// The largest request header block; a larger one is answered 431.
inline constexpr size_t kHeaderLimit = 16 << 10;

// Methods the engine takes; any other is answered 400.
bool KnownMethod(std::string_view method);

// The path of a request target, percent-decoded ("%2e" and "%u002e" alike);
// a "%" that starts no escape stays as it is.
std::string DecodePath(std::string_view target);

// How a request frames its body (RFC 9112 section 6), as far as the engine
// reads it.
struct Framing {
    bool hasBody = false;   // the request declares one
    bool readable = false;  // ... and its end can be found, for a method whose body is read
    int64_t declared = -1;  // Content-Length; -1 when chunked, absent or not a number
    bool closes = false;    // the connection does not outlive the request: both framing
                            // headers, or a transfer coding in HTTP/1.0
};
Framing FramingOf(const http::Request& req);

// Beast's parser filling the engine's request. Header fields are kept as
// they arrive; trailer fields are dropped, so that nothing of the request
// changes once its header is done. Body bytes (a chunked body decoded) go
// to `sink`; a sink that answers false ends the body with error::body_limit.
class RequestParser final : public boost::beast::http::basic_parser<true> {
public:
    // `unmask`: the header block was read with its framing headers set aside
    // (MaskFraming); their names come back as sent.
    explicit RequestParser(http::Request& req, bool unmask = false);

    std::function<bool(std::string_view)> sink;

private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method, boost::beast::string_view target,
                         int version, boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override { headerDone_ = true; }
    void on_body_init_impl(const boost::optional<std::uint64_t>&, boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    http::Request& req_;
    const bool unmask_;
    bool headerDone_ = false;
};

// A header block whose framing headers Beast refuses (a Content-Length that
// is no number, both framing headers) is read once more with their names
// set aside: the request is still answered, its body unread, and the
// connection then ends.
std::string MaskFraming(std::string_view block);

}  // namespace net
