#pragma once
// The engine's own request and answer, in plain standard types: handlers and
// the request log see these through http::Context, and nothing of the
// HTTP library that reads and writes them on the wire.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, by name without regard to case; nullptr when absent.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);
bool IEquals(std::string_view a, std::string_view b);

// A request body that its handler reads itself, as it arrives (uploads).
class BodyReader {
public:
    virtual ~BodyReader() = default;
    // Hands the body's bytes to `receiver` in order, as plain bytes (a
    // chunked body decoded), until its end. False when it could not be read
    // to its end: the client went away, sent too slowly, sent a malformed
    // chunk, or the receiver answered false.
    virtual bool Read(const std::function<bool(const char* data, size_t len)>& receiver) = 0;
};

// Where a request's body stands when its handler starts.
enum class BodyState {
    None,        // the request has none
    Read,        // read whole: Request::body
    TooLarge,    // larger than the route takes (declared so, or found so); not kept
    Unreadable,  // its end cannot be found, or it is not read for this method
    Broken,      // it ended early or a chunk was malformed
    Stream,      // the handler reads it through Request::reader
};

struct Request {
    std::string method;
    std::string target;   // as sent: path and query
    std::string path;     // the target's path, percent-decoded
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // as received, in their order
    std::string peer;     // the connection's remote address, without port

    BodyState bodyState = BodyState::None;
    int64_t declared = -1;         // Content-Length; -1 when chunked or absent
    bool framingCloses = false;    // the framing headers contradict each other: no second request on the connection
    std::string body;              // BodyState::Read
    BodyReader* reader = nullptr;  // BodyState::Stream

    const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
};

// The answer a handler builds; the engine writes it once the handler returned.
struct Response {
    // The body of an answer sent from its parts: `source` calls `write` with
    // every part in order; each part stays valid as long as the source is
    // kept. False when it stopped.
    using Source = std::function<bool(const std::function<bool(std::string_view)>& write)>;

    int status = 200;
    HeaderList headers;      // added in order; written sorted by name
    std::string body;
    Source source;           // when set: the body is `length` bytes from the source
    size_t length = 0;
    bool file = false;       // a file of the web client: byte ranges apply
    bool close = false;      // the connection closes once the answer is written
    // A streamed body the handler left unread: the engine reads and drops up
    // to this many bytes of it before the answer goes (the connection closes
    // when there are more); -1: nothing to drop.
    int64_t drain = -1;
};

}  // namespace http
