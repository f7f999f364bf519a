#include "net/body_reader.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>

#include "logger/logger.h"
#include "net/front.h"
#include "net/request_reader.h"
#include "net/spool.h"

namespace net {

namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using Step = BodyReader::Step;

// Reads start this small and grow while the client fills them, so that a
// slow client keeps a small buffer.
constexpr size_t kFirstBodyRead = 4 << 10;

}  // namespace

http::BodyState NoRoom(Room::Refusal r) {
    return r == Room::Refusal::TooLarge ? http::BodyState::TooLarge : http::BodyState::MemoryFull;
}

Step BodyReader::Start(http::Request& req, RequestParser& parser, int64_t limit, bool tokenless,
                       std::unique_ptr<Room::Claim> claim, std::unique_ptr<SpoolFile> file) {
    req_ = &req;
    parser_ = &parser;
    limit_ = limit;
    tokenless_ = tokenless;
    claim_ = std::move(claim);
    file_ = std::move(file);
    held_ = RoomOf(claim_.get(), file_.get());
    refusal_ = http::BodyState::None;
    counted_ = 0;
    // Reads start in the room the header left, so that a client that
    // trickles its body keeps the buffer it came with.
    bodyRead_ = std::clamp<size_t>(buf_.capacity() - buf_.size(), 1024, kFirstBodyRead);
    // A body of known length held in memory needs no decoding: it is read
    // straight into the request.
    direct_ = !file_ && req.declared > 0;
    if (direct_) {
        remaining_ = static_cast<size_t>(req.declared);
        return TakeBuffered();
    }
    parser.eager(true);
    if (limit > 0) parser.body_limit(static_cast<uint64_t>(limit));
    parser.sink = [this](std::string_view d) { return Take(d); };
    return Pump();
}

Step BodyReader::Buffered(size_t n) {
    if (direct_) return TakeBuffered();
    // A client that fills what is asked gets larger reads; one that
    // trickles keeps a small buffer.
    if (n == asked_) bodyRead_ = std::min(2 * bodyRead_, kBodyRead);
    return Pump();
}

http::BodyState BodyReader::Settled(http::BodyState state) {
    if ((state == http::BodyState::Read || state == http::BodyState::Spooled) && held_ && !held_->Settle())
        return TakenBackAs(file_.get());
    return state;
}

void BodyReader::Count(size_t n) {
    counted_ += n;
    if (held_) held_->Arrived(static_cast<int64_t>(n));
}

void BodyReader::Hand(http::Request& req, http::BodyState state) {
    if (state == http::BodyState::Read) {
        req.hold = std::move(claim_);
    } else {
        std::string().swap(req.body);
        claim_.reset();
    }
    if (state == http::BodyState::Spooled) req.file = std::move(file_);
    file_.reset();
    held_ = nullptr;
    req_ = nullptr;
    parser_ = nullptr;
}

void BodyReader::Drop() {
    if (req_) std::string().swap(req_->body);
    Release();
    req_ = nullptr;
    parser_ = nullptr;
}

void BodyReader::Release() {
    held_ = nullptr;
    claim_.reset();
    file_.reset();
}

// --- a body of known length, into memory -------------------------------------

// Moves what the buffer holds of the body into the request, then reads on.
Step BodyReader::TakeBuffered() {
    const size_t n = std::min(buf_.size(), remaining_);
    if (n > 0) {
        std::string& body = req_->body;
        if (!Fit(body.size() + n)) return Done(refusal_);
        body.append(static_cast<const char*>(buf_.data().data()), n);
        buf_.consume(n);
        remaining_ -= n;
        Count(n);
    }
    if (remaining_ == 0) return Done(http::BodyState::Read);
    return ReadDirect();
}

// Reads the body's next bytes, never past its end, so that whatever
// follows stays in the socket.
Step BodyReader::ReadDirect() {
    std::string& body = req_->body;
    // The first bytes land in the buffer the header came in: a client that
    // declares a body and sends nothing holds no more than an idle
    // connection does.
    if (body.empty()) {
        asked_ = std::min(remaining_, std::max<size_t>(buf_.capacity() - buf_.size(), 1024));
        return {Step::Kind::ReadBuffer, asked_, {}, http::BodyState::None};
    }
    // Then the body grows to twice what has arrived, at most to what was
    // declared.
    have_ = body.size();
    const size_t want = std::min(remaining_, std::max(have_, kFirstBodyRead));
    if (!Fit(have_ + want)) return Done(refusal_);
    body.resize(have_ + want);
    return {Step::Kind::ReadBody, 0, boost::asio::buffer(body.data() + have_, want), http::BodyState::None};
}

Step BodyReader::Arrived(size_t n) {
    req_->body.resize(have_ + n);
    remaining_ -= n;
    Count(n);
    if (remaining_ == 0) return Done(http::BodyState::Read);
    return ReadDirect();
}

// Room in the body for `need` bytes, never more than the request declared
// (or its limit, when it declared none): twice what it holds, or just what
// is needed. A string that would grow past that bound is copied into one of
// its exact size instead (the usual growth could double it). The claim
// grows first, to what the body will hold: a body that finds no room is
// refused before its memory is taken.
bool BodyReader::Fit(size_t need) {
    std::string& s = req_->body;
    if (s.capacity() >= need) return true;
    const size_t cap = req_->declared > 0 ? static_cast<size_t>(req_->declared)
                       : limit_ > 0       ? static_cast<size_t>(limit_)
                                          : SIZE_MAX;
    const size_t target = std::max(need, std::min(cap, std::max(2 * s.capacity(), kFirstBodyRead)));
    if (claim_) {
        const auto room = static_cast<int64_t>(target);
        Room::Refusal refusal;
        if (room > claim_->Size() && !claim_->Grow(room - claim_->Size(), refusal)) {
            refusal_ = NoRoom(refusal);
            return false;
        }
    }
    if (target >= 2 * s.capacity()) {
        s.reserve(target);
        return true;
    }
    std::string fresh;
    fresh.reserve(target);
    fresh.append(s);
    s.swap(fresh);
    return true;
}

// --- a body that is decoded or spooled ---------------------------------------

// A piece of the body: into the request, or staged for the upload's file.
// Staged pieces go to the file in one write per read, however small the
// chunks they came in; a large piece with nothing staged ahead of it is
// written as it lies.
bool BodyReader::Take(std::string_view d) {
    Count(d.size());
    if (file_) {
        if (staged_.empty() && d.size() >= kFirstBodyRead) return WriteSpool(d);
        staged_.append(d);
        return true;
    }
    std::string& body = req_->body;
    if (!Fit(body.size() + d.size())) return false;
    body.append(d);
    return true;
}

// Writes bytes to the upload's file; false when it has no room left or the
// write failed (`refusal_` says how to answer).
bool BodyReader::WriteSpool(std::string_view d) {
    std::string err;
    if (file_->Write(d.data(), d.size(), err)) return true;
    if (!err.empty()) logger::Error("upload spool failed", {logger::Err(err)});
    refusal_ = http::BodyState::SpoolFull;
    return false;
}

// Writes what was staged for the upload's file.
bool BodyReader::FlushStaged() {
    if (staged_.empty()) return true;
    const bool ok = WriteSpool(staged_);
    staged_.clear();
    return ok;
}

// Parses the body bytes at hand, then reads on until the body is done.
Step BodyReader::Pump() {
    // Nothing stays staged past this call: the stage is the thread's.
    struct Unstage {
        std::string& s;
        ~Unstage() { s.clear(); }
    } unstage{staged_};
    refusal_ = http::BodyState::None;
    while (buf_.size() > 0) {
        beast::error_code ec;
        const size_t used = parser_->put(buf_.data(), ec);
        buf_.consume(used);
        if (ec == bhttp::error::need_more) break;
        if (ec == bhttp::error::body_limit) {
            // The parser's limit, or the sink's refusal: no room for it.
            if (refusal_ != http::BodyState::None) return Done(refusal_);
            return Done(tokenless_ ? http::BodyState::Unread : http::BodyState::TooLarge);
        }
        if (ec) return Done(http::BodyState::Broken);
        if (parser_->is_done()) {
            if (!file_) return Done(http::BodyState::Read);
            if (!FlushStaged()) return Done(refusal_);
            return Done(http::BodyState::Spooled);
        }
        if (used == 0) break;
    }
    if (file_ && !FlushStaged()) return Done(refusal_);
    // A chunk-size line, its extensions or a trailer that fills the buffer
    // can never end: the request is refused rather than read on.
    const size_t room = buf_.max_size() - buf_.size();
    if (room == 0) return {Step::Kind::Endless, 0, {}, http::BodyState::None};
    asked_ = std::min(room, bodyRead_);
    return {Step::Kind::ReadBuffer, asked_, {}, http::BodyState::None};
}

}  // namespace net
