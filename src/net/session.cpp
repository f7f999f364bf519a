#include "net/session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>
#include <utility>

#include "logger/logger.h"
#include "pkg/taskpool/taskpool.h"
#include "net/admission.h"
#include "net/answer.h"
#include "net/front.h"
#include "net/spool.h"

namespace net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using Clock = std::chrono::steady_clock;

// Requests one connection serves before it closes (said in Keep-Alive).
constexpr unsigned kKeepAliveMax = 10000;
// How often a connection looks at its deadline or its rate.
constexpr auto kTick = std::chrono::seconds(1);
// How often a body behind the session check, while it arrives, has its
// session checked again.
constexpr auto kRecheck = std::chrono::seconds(3);

// The request asks to be told to send its body.
bool ExpectsContinue(const http::Request& req) {
    const std::string* expect = req.Header("Expect");
    return expect && http::IEquals(*expect, "100-continue");
}

}  // namespace

Session::Session(Front& front, IoThread& io, std::unique_ptr<Wire> wire, std::string peer,
                 std::shared_ptr<Places::Address> place, bool placed)
    : front_(front),
      io_(io),
      wire_(std::move(wire)),
      timer_(io.ctx),
      buf_(kHeaderLimit + kBodyRead),
      peer_(std::move(peer)),
      place_(std::move(place)),
      accepted_(Clock::now()),
      placed_(placed),
      body_(buf_, io.staged) {
    front_.Born();
}

Session::~Session() {
    // A connection its loop's end destroys leaves the list it is in.
    if (wait_.linked) To(State::Closed);
    front_.Died();
}

void Session::Start() {
    io_.sessions.emplace(this, weak_from_this());
    if (front_.stopping.load()) return Close();
    Tick();
    if (!wire_->Secure()) return BeginRequest();
    To(State::Handshake);
    deadline_ = accepted_ + front_.opt.headerTimeout;
    wire_->Handshake(shared_from_this());
}

void Session::OnHandshake(const ErrorCode& ec) {
    if (state_ == State::Closed) return;
    if (ec) return Close();
    BeginRequest();
}

void Session::Stop() {
    switch (state_) {
        // Past the handshake, a close of the service's own: over TLS, the
        // close_notify goes out first.
        case State::Idle:
        case State::Header:
        case State::Body:
            return Finish();
        // Told already (Linger), being told (Notify), or nothing to tell.
        case State::Handshake:
        case State::Linger:
        case State::Notify:
            return Close();
        // Its 100 Continue is being written: the close follows it.
        case State::Continue:
            keepAlive_ = false;
            return;
        case State::Admit:
        case State::Handler:
        case State::Write:
            keepAlive_ = false;
            return;
        case State::Closed:
            return;
    }
}

void Session::Cut() { Close(state_ == State::Write); }

// --- deadlines ---------------------------------------------------------------

// Every second, the deadline or the rate of the state at hand.
void Session::Tick() {
    timer_.expires_after(kTick);
    timer_.async_wait([self = shared_from_this()](const ErrorCode&) { self->OnTick(); });
}

void Session::OnTick() {
    const auto now = Clock::now();
    switch (state_) {
        case State::Closed:
            return;
        case State::Handshake:
            if (now >= deadline_) return Close();
            break;
        case State::Idle:
            if (now >= deadline_) Finish();
            break;
        case State::Header:
            // The client has sent part of a header and no more in time.
            if (now >= deadline_) Reply(408);
            break;
        case State::Continue:
        case State::Write:
            // What the kernel still holds for a client this slow goes too.
            if (!out_.Tick(wire_->Fd())) return Close(true);
            break;
        case State::Body:
            if (!rate_.Tick()) return Close(true);
            if (plan_.guarded && now - checked_ >= kRecheck) Recheck();
            break;
        case State::Linger:
        case State::Notify:
            if (now >= deadline_ || (state_ == State::Linger && now - heard_ >= kLingerQuiet)) return Close();
            break;
        case State::Admit:
        case State::Handler:
            break;
    }
    if (state_ != State::Closed) Tick();
}

// --- reading -----------------------------------------------------------------

void Session::Read(Into into, asio::mutable_buffer buffer) {
    reading_ = into;
    wire_->Read(shared_from_this(), buffer);
}

void Session::ReadBuffer(size_t n) { Read(Into::Buffer, buf_.prepare(n)); }

size_t Session::HeaderReadSize() const { return std::clamp<size_t>(buf_.capacity() - buf_.size(), 1024, 8192); }

void Session::Interrupt(void (Session::*then)()) {
    if (reading_ == Into::Nothing) return (this->*then)();
    afterRead_ = then;
    wire_->Cancel();
}

void Session::OnRead(const ErrorCode& ec, size_t n) {
    const Into into = std::exchange(reading_, Into::Nothing);
    if (state_ == State::Closed) {
        // The bytes of a body given up with the connection go once nothing reads into them.
        if (into == Into::Body) body_.Drop();
        return;
    }
    if (afterRead_) {
        // A read given up: whatever it brought is dropped.
        if (ec && ec != asio::error::operation_aborted) return Close();
        return (this->*std::exchange(afterRead_, nullptr))();
    }
    if (ec) return Close();
    switch (into) {
        case Into::Scratch:
            heard_ = Clock::now();
            lingered_ += n;
            return Drain();
        case Into::Body:
            return Follow(body_.Arrived(n));
        case Into::Buffer:
            break;
        case Into::Nothing:
            return;
    }
    buf_.commit(n);
    switch (state_) {
        case State::Idle:
            To(State::Header);
            deadline_ = (requests_ == 0 ? accepted_ : Clock::now()) + front_.opt.headerTimeout;
            return ParseHeader();
        case State::Header:
            return ParseHeader();
        case State::Body:
            return Follow(body_.Buffered(n));
        default:
            return;  // reads into the buffer are made in the states above alone
    }
}

// --- the header --------------------------------------------------------------

void Session::BeginRequest() {
    req_ = std::make_shared<http::Request>();
    req_->peer = peer_;
    parser_.emplace(*req_);
    headerAt_ = 0;
    unread_ = false;
    plan_ = {};
    if (buf_.size() > 0) {
        // The next request came with the last one.
        To(State::Header);
        deadline_ = Clock::now() + front_.opt.headerTimeout;
        return ParseHeader();
    }
    To(State::Idle);
    deadline_ = Clock::now() + front_.opt.idleTimeout;
    if (requests_ == 0) deadline_ = std::min(deadline_, accepted_ + front_.opt.headerTimeout);
    ReadBuffer(HeaderReadSize());
}

void Session::ParseHeader() {
    // Beast takes the request line as soon as it has arrived and the
    // fields once the whole block has: what it took is skipped, not
    // consumed, so that the block stays whole until it is read.
    const auto data = buf_.data();
    const char* p = static_cast<const char*>(data.data());
    beast::error_code ec;
    headerAt_ += parser_->put(asio::buffer(p + headerAt_, data.size() - headerAt_), ec);
    if (ec == bhttp::error::need_more) {
        if (data.size() > kHeaderLimit) return Reply(431);
        return ReadBuffer(HeaderReadSize());
    }
    bool unframed = false;
    if (ec == bhttp::error::bad_content_length || ec == bhttp::error::multiple_content_length ||
        ec == bhttp::error::bad_transfer_encoding) {
        headerAt_ = ParseUnframed();
        if (headerAt_ == 0) return Reply(400);
        unframed = true;
    } else if (ec == bhttp::error::header_limit || (!ec && headerAt_ > kHeaderLimit)) {
        return Reply(431);
    } else if (ec) {
        return Reply(400);
    }
    buf_.consume(headerAt_);
    headerAt_ = 0;
    OnHeader(unframed);
}

// Reads the header block once more with its framing headers set aside; the
// bytes of the block, or 0 when it cannot be read so either.
size_t Session::ParseUnframed() {
    const auto data = buf_.data();
    std::string_view all(static_cast<const char*>(data.data()), data.size());
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    const std::string masked = MaskFraming(all.substr(0, end + 4));
    req_ = std::make_shared<http::Request>();
    req_->peer = peer_;
    parser_.emplace(*req_, true);
    beast::error_code ec;
    parser_->put(asio::buffer(masked), ec);
    if (ec || !parser_->is_header_done()) return 0;
    return end + 4;
}

void Session::OnHeader(bool unframed) {
    // Its address holds every place it may with requests under way: a
    // readable refusal rather than a close, so that the client tries again.
    if (wait_.refused) return Reply(503);
    http::Request& req = *req_;
    if (!KnownMethod(req.method)) return Reply(400);
    req.path = DecodePath(req.target);
    const Framing f = FramingOf(req);
    req.declared = f.declared;
    keepAlive_ = parser_->keep_alive() && !f.closes && !unframed && requests_ + 1 < kKeepAliveMax;
    http10_ = req.version == "HTTP/1.0";
    headOnly_ = req.method == "HEAD";
    if (!f.hasBody) return Dispatch(http::BodyState::None);
    if (!f.readable || unframed) return Dispatch(http::BodyState::Unreadable);
    plan_ = front_.engine->PlanBody(req);
    if (plan_.limit > 0 && f.declared > plan_.limit)
        return Dispatch(plan_.tokenless ? http::BodyState::Unread : http::BodyState::TooLarge);
    // A client that asks before it sends its body is told to go on only
    // when the body will be taken; HTTP/1.0 clients are never told.
    asks_ = req.version == "HTTP/1.1" && ExpectsContinue(req);
    if (asks_ && (!plan_.found || plan_.tokenless)) return Dispatch(http::BodyState::Unread);
    if (plan_.admit) return AskAdmission();
    Admitted(plan_.user);
}

// --- the checks and the body -------------------------------------------------

// The route's checks run on a worker, on the header alone; nothing of the
// request is read meanwhile.
void Session::AskAdmission() {
    To(State::Admit);
    CheckOnWorker(front_, *req_, plan_.user, wire_->Fd(), io_.ctx, true,
                  [self = shared_from_this()](bool admitted, int32_t user, std::unique_ptr<Answer> refusal) {
                      self->OnAdmitted(admitted, user, std::move(refusal));
                  });
}

void Session::OnAdmitted(bool admitted, int32_t user, std::unique_ptr<Answer> refusal) {
    if (state_ == State::Closed) return;
    // A stop that came meanwhile ends the connection before its body, as
    // it ends one whose body is arriving.
    if (front_.stopping.load()) return Finish();
    if (admitted) return Admitted(user);
    // Its client went while the checks waited for their turn.
    if (!refusal) return Close();
    // The refusal answers the request; its body stays unread.
    Refuse(std::move(refusal));
}

// The body will be taken: room for it, where it is to wait, then its bytes.
void Session::Admitted(int32_t user) {
    room_ = TakeRoom(front_, *req_, plan_, HolderOf(*req_, user));
    if (room_.refusal != http::BodyState::None) return Dispatch(room_.refusal);
    if (!asks_) return StartBody();
    To(State::Continue);
    out_.Put(kContinue);
    out_.Watch(front_.opt.minSendRate, front_.opt.rateWindow, wire_->Fd());
    SendNext();
}

void Session::StartBody() {
    To(State::Body);
    rate_.Start(front_.opt.minBodyRate, front_.opt.rateWindow);
    checked_ = verified_ = Clock::now();
    WatchRoom();
    Follow(body_.Start(*req_, *parser_, plan_.limit, plan_.tokenless, std::move(room_.claim), std::move(room_.file)));
}

void Session::Follow(const BodyReader::Step& step) {
    // Only the body's own bytes keep a body alive: chunk-size lines and
    // their extensions can be padded at will, and would buy a place for a
    // body that barely moves.
    rate_.Add(body_.Counted());
    switch (step.kind) {
        case BodyReader::Step::Kind::ReadBuffer:
            return ReadBuffer(step.n);
        case BodyReader::Step::Kind::ReadBody:
            return Read(Into::Body, step.into);
        case BodyReader::Step::Kind::Done:
            return Dispatch(step.state);
        case BodyReader::Step::Kind::Endless:
            body_.Drop();
            return Reply(400);
    }
}

// The session of a body still arriving is looked at again: one that has
// ended (logged out, kicked, locked) ends the body, and gives back its room.
void Session::Recheck() {
    if (checking_) return;
    checking_ = true;
    checked_ = Clock::now();
    // A check that finds its user's line full is let pass, and the next
    // made in its turn; but not past the rate window since the last one
    // made: a session that has ended could keep its own line full, and its
    // body would then hold its room and its connection to the end.
    const bool overdue = checked_ - verified_ > front_.opt.rateWindow;
    CheckOnWorker(front_, *req_, plan_.user, wire_->Fd(), io_.ctx, overdue,
                  [self = shared_from_this(), request = requests_](bool admitted, int32_t, std::unique_ptr<Answer> refusal) {
                      self->OnRechecked(request, admitted, std::move(refusal));
                  });
}

void Session::OnRechecked(unsigned request, bool admitted, std::unique_ptr<Answer> refusal) {
    checking_ = false;
    if (state_ != State::Body || request != requests_) return;
    if (admitted) {
        verified_ = Clock::now();
        return;
    }
    // No refusal: its client went while the check waited, as the body's
    // read will tell; or the line was full, and the next check will do.
    if (!refusal) return;
    refusal_ = std::move(refusal);
    Interrupt(&Session::RefuseBody);
}

void Session::RefuseBody() {
    body_.Drop();
    Refuse(std::move(refusal_));
}

// --- the handler -------------------------------------------------------------

// Hands the request, as it stands, to a worker, in its client's line;
// nothing of it is touched here until its answer comes back.
void Session::Dispatch(http::BodyState body) {
    body_.Hand(*req_, body);
    room_ = {};
    req_->bodyState = body;
    req_->handed = Clock::now();
    // The connection ends after a body that was not taken whole.
    if (body != http::BodyState::None && body != http::BodyState::Read && body != http::BodyState::Spooled) {
        keepAlive_ = false;
        unread_ = true;
    }
    parser_.reset();
    To(State::Handler);
    // The client: the user the request's token names (its signature holds),
    // else its address.
    const int32_t user = plan_.found ? plan_.user : front_.engine->TokenUser(*req_);
    const std::string client = WorkerClient(*req_, user);
    // An upload's handler sends it to the object store: it waits in the
    // lane that may not take every worker.
    const auto lane = body == http::BodyState::Spooled ? taskpool::Lane::Bounded : taskpool::Lane::Main;
    const bool queued = Queue(
        front_, client,
        [self = shared_from_this(), req = std::move(req_), headOnly = headOnly_, user, fd = wire_->Fd()](bool waited) mutable {
            Serve(std::move(self), std::move(req), headOnly, user, ClientGone(fd, waited));
        },
        lane);
    if (!queued) {
        req_.reset();
        keepAlive_ = false;
        OnAnswer(LineFull(client));
    }
}

// On the worker: runs the handler and posts its finished answer back. A
// request whose client has gone is dropped instead, and its connection
// closes.
void Session::Serve(std::shared_ptr<Session> self, std::shared_ptr<http::Request> req, bool headOnly, int32_t user,
                    bool gone) {
    Front& front = self->front_;
    asio::io_context& ctx = self->io_.ctx;
    if (gone) {
        req.reset();
        return asio::post(ctx, [self = std::move(self)] { self->Close(); });
    }
    std::unique_ptr<Answer> answer;
    int32_t served = 0;
    try {
        // A signed-in user whose answers already fill their part of the
        // spool would see a large answer refused once made: it is refused
        // before it is made. (An upload's answer is small, and its body
        // arrived already.)
        const int32_t named = headOnly || req->bodyState == http::BodyState::Spooled ? 0 : user;
        if (named != 0 && !front.spool->MayPark(named, kAnswerInMemory + 1)) {
            answer = Busy(HolderOf(*req, named), 0);
        } else {
            http::Response res;
            front.engine->Serve(*req, res, &served);
            answer = std::make_unique<Answer>(std::move(res));
            answer->Collect();
        }
    } catch (const std::exception& e) {
        answer = std::make_unique<Answer>(Failed(e));
    }
    const bool large = !headOnly && answer->Sendable() > kAnswerInMemory;
    const Holder holder = large ? HolderOf(*req, served) : Holder{};
    req.reset();  // the body, and its file, go here rather than on the I/O thread
    if (large) answer = Park(std::move(answer), headOnly, *front.spool, holder);
    asio::post(ctx, [self = std::move(self), answer = std::move(answer)]() mutable { self->OnAnswer(std::move(answer)); });
}

void Session::OnAnswer(std::unique_ptr<Answer> answer) {
    if (state_ == State::Closed) return;
    if (answer->Res().close || answer->SourceGaveLess() || front_.stopping.load()) keepAlive_ = false;
    ++requests_;
    To(State::Write);
    out_.Put(std::move(answer), keepAlive_, headOnly_,
             std::chrono::duration_cast<std::chrono::seconds>(front_.opt.idleTimeout), kKeepAliveMax, http10_);
    out_.Watch(front_.opt.minSendRate, front_.opt.rateWindow, wire_->Fd());
    SendNext();
}

// --- writing -----------------------------------------------------------------

// An answer of the engine's own, before the request was read whole; the
// connection closes after it. A read may still be pending (the header's,
// when its deadline passed): it goes on beside the write.
void Session::Reply(int status) {
    keepAlive_ = false;
    unread_ = true;
    To(State::Write);
    out_.Put(BareAnswer(status, status == 503 ? "Retry-After: 10\r\n" : ""));
    out_.Watch(front_.opt.minSendRate, front_.opt.rateWindow, wire_->Fd());
    SendNext();
}

// A refusal of the route's checks answers the request; its body stays
// unread, and the connection closes after it.
void Session::Refuse(std::unique_ptr<Answer> refusal) {
    unread_ = true;
    keepAlive_ = false;
    parser_.reset();
    OnAnswer(std::move(refusal));
}

// Writes what the send side has next, at the send rate; once all has gone,
// the body follows 100 Continue, or the connection serves its next request
// or closes.
void Session::SendNext() {
    bool failed = false;
    if (const auto* buffers = out_.Next(failed)) return wire_->Write(shared_from_this(), *buffers, kBodyRead);
    if (failed) return Close(true);
    out_.Clear();
    if (state_ == State::Continue) return front_.stopping.load() ? Finish() : StartBody();
    if (!keepAlive_ || front_.stopping.load()) return EndGently();
    if (reading_ == Into::Nothing && buf_.size() == 0 && buf_.capacity() > 4096) buf_.shrink_to_fit();
    BeginRequest();
}

void Session::OnWritten(const ErrorCode& ec) {
    if (state_ == State::Closed) return;
    if (ec) return Close();
    SendNext();
}

}  // namespace net
