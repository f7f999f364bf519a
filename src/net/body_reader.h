#pragma once
// How a request's body is taken once its header has been read, on the
// connection's I/O thread: a body of known length straight into the
// request, a chunked body or an upload through the parser, an upload into
// its spool file; within the room the body may take. The connection makes
// the reads each step asks for and hands back what they brought. Only the
// engine's connection code includes this.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/message.h"
#include "net/room.h"
#include "net/spool.h"

namespace net {

class RequestParser;
class SpoolFile;

// A body no larger than this (by its length as declared) is held as a
// header is: it takes no room, as the connection's own buffer holds as much
// anyway.
inline constexpr int64_t kFreeBody = 16 << 10;
// The memory room keeps a quarter of itself for bodies of up to this size
// (the usual JSON requests), so that large bodies sent slowly never fill it.
inline constexpr int64_t kModestBody = 1 << 20;
inline constexpr int64_t ModestPart(int64_t room) { return room / 4; }

// How a body that found no room in memory is answered.
http::BodyState NoRoom(Room::Refusal r);

// The room a body takes as it arrives (its upload's file's, else its claim:
// nullptr for a body that takes none), and how it is answered when that
// room is taken back before the body is whole.
inline Room::Claim* RoomOf(Room::Claim* claim, SpoolFile* file) { return file ? &file->Hold() : claim; }
inline http::BodyState TakenBackAs(const SpoolFile* file) {
    return file ? http::BodyState::SpoolFull : http::BodyState::MemoryFull;
}

class BodyReader {
public:
    struct Step {
        enum class Kind {
            ReadBuffer,  // read at most `n` bytes into the connection's buffer
            ReadBody,    // read into `into`, straight into the body
            Done,        // the body is taken, or refused: `state`
            Endless,     // a chunk-size line, its extensions or a trailer fill the buffer and can never end
        };
        Kind kind = Kind::Done;
        size_t n = 0;
        boost::asio::mutable_buffer into;
        http::BodyState state = http::BodyState::None;
    };

    // `buf` is the connection's buffer, `staged` its thread's stage for upload pieces.
    BodyReader(boost::beast::flat_buffer& buf, std::string& staged) : buf_(buf), staged_(staged) {}

    // Starts on `req`, whose header `parser` has read, with what is in the
    // buffer. `limit`: most bytes read (0: none); `tokenless`: a body past
    // the limit stays unread rather than too large. `claim`: the room the
    // body takes, grown as it arrives (nullptr: a body that takes none);
    // `file`: an upload's.
    Step Start(http::Request& req, RequestParser& parser, int64_t limit, bool tokenless,
               std::unique_ptr<Room::Claim> claim, std::unique_ptr<SpoolFile> file);
    // `n` bytes came into the buffer (committed), after a ReadBuffer step.
    Step Buffered(size_t n);
    // `n` bytes came into the body, after a ReadBody step.
    Step Arrived(size_t n);

    // Bytes of the body itself that arrived since the last call.
    size_t Counted() { return std::exchange(counted_, 0); }

    // The body is done with: what it holds moves into the request when it
    // was taken whole (Read, Spooled), else goes with its room.
    void Hand(http::Request& req, http::BodyState state);
    // Everything the body holds goes.
    void Drop();
    // Its room and file go; its bytes stay, for a read that may still be
    // pending into them, until Drop.
    void Release();

private:
    Step TakeBuffered();
    Step ReadDirect();
    Step Pump();
    Step Done(http::BodyState state) { return {Step::Kind::Done, 0, {}, Settled(state)}; }
    // A body taken whole goes to its handler, unless its room was taken
    // back meanwhile: then it is answered as one that found no room.
    http::BodyState Settled(http::BodyState state);
    // `n` bytes of the body itself arrived.
    void Count(size_t n);
    bool Take(std::string_view d);
    bool WriteSpool(std::string_view d);
    bool FlushStaged();
    // Room in the body for `need` bytes, taken from the claim first.
    bool Fit(size_t need);

    boost::beast::flat_buffer& buf_;
    std::string& staged_;
    http::Request* req_ = nullptr;
    RequestParser* parser_ = nullptr;
    int64_t limit_ = 0;
    bool tokenless_ = false;
    std::unique_ptr<Room::Claim> claim_;
    std::unique_ptr<SpoolFile> file_;
    Room::Claim* held_ = nullptr;  // the room the body takes as it arrives: the claim's, or the file's
    bool direct_ = false;      // a body of known length, read straight into the request
    size_t remaining_ = 0;     // ... its bytes still to come
    size_t have_ = 0;          // ... its bytes before the read under way
    size_t asked_ = 0;         // bytes the last read into the buffer asked for
    size_t bodyRead_ = 0;      // bytes a read into the buffer asks for
    size_t counted_ = 0;       // body bytes taken, not yet Counted()
    http::BodyState refusal_ = http::BodyState::None;  // why the body's sink refused a piece
};

}  // namespace net
