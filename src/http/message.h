#pragma once
// The engine's own request and answer, in plain standard types: handlers and
// the request log see these through http::Context, and nothing of the
// library that reads and writes them on the wire.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, by name without regard to case; nullptr when absent.
const std::string* FindHeader(const HeaderList& headers, std::string_view name);
bool IEquals(std::string_view a, std::string_view b);

// A body kept in a file while it arrived (uploads). The file is unlinked, so
// its bytes go away with the last descriptor, whatever becomes of the request.
class BodyFile {
public:
    virtual ~BodyFile() = default;
    virtual int Fd() const = 0;
    virtual int64_t Size() const = 0;
};

// What a body held in memory takes of the room all such bodies share; given
// back when the request goes.
class BodyHold {
public:
    virtual ~BodyHold() = default;
};

// Where a request's body stands when its handler starts. Every body is whole
// by then, or was never read.
enum class BodyState {
    None,        // the request has none
    Read,        // read whole: Request::body
    Spooled,     // read whole into a file: Request::file
    TooLarge,    // larger than the route takes (declared so, or found so); not kept
    Unreadable,  // its end cannot be found, or it is not read for this method
    Broken,      // a chunk was malformed
    Unread,      // left unread: the route asks for a session and the request carries no valid token, or its client
                 // asked whether to send it and was not told to
    SpoolFull,   // an upload that found no room where uploads wait, in all or in its client's share
    MemoryFull,  // a body that found no room in the memory bodies may hold, in all or in its client's share
};

struct Request {
    std::string method;
    std::string target;   // as sent: path and query
    std::string path;     // the target's path, percent-decoded
    std::string version;  // "HTTP/1.1"
    HeaderList headers;   // as received, in their order (trailers are not kept)
    std::string peer;     // the connection's remote address, without port
    std::chrono::steady_clock::time_point handed;  // when it went, whole, to the workers' queue

    BodyState bodyState = BodyState::None;
    int64_t declared = -1;            // Content-Length; -1 when chunked or absent
    std::unique_ptr<BodyHold> hold;   // the room `body` takes (declared ahead of it, so that it goes after it)
    std::string body;                 // BodyState::Read
    std::unique_ptr<BodyFile> file;   // BodyState::Spooled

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
    bool close = false;      // the connection closes once the answer is written
};

}  // namespace http
