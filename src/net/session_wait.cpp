// Connections that wait on their client, and the place one of them gives up
// at the connection limit. A connection that waits for a request (the TLS
// handshake, a header under way, the next request on a kept connection) or
// lingers after its last answer holds its place only by the client's
// grace: at the limit, the one that has waited longest closes so that a
// newcomer is served, as a web server closes its idle kept-alive
// connections when it runs out of them. One with a request in hand (its
// checks, its body, its handler, its answer) keeps its place.
#include <boost/asio/post.hpp>

#include "net/front.h"
#include "net/session.h"

namespace net {

namespace asio = boost::asio;

bool Session::Waits(State s) {
    return s == State::Handshake || s == State::Idle || s == State::Header || s == State::Linger;
}

// Every change of state passes here: a connection joins the end of its
// thread's list when it begins to wait (from the header on, a request keeps
// the place of the wait that brought it) and leaves it when it stops.
void Session::To(State s) {
    state_ = s;
    const bool waits = Waits(s);
    if (waits == linked_) return;
    linked_ = waits;
    if (waits) {
        waitingSince_ = Clock::now();
        waitPrev_ = io_.waitLast;
        waitNext_ = nullptr;
        (io_.waitLast ? io_.waitLast->waitNext_ : io_.waitFirst) = this;
        io_.waitLast = this;
        ++io_.waiting;
    } else {
        (waitPrev_ ? waitPrev_->waitNext_ : io_.waitFirst) = waitNext_;
        (waitNext_ ? waitNext_->waitPrev_ : io_.waitLast) = waitPrev_;
        waitPrev_ = waitNext_ = nullptr;
        --io_.waiting;
    }
    io_.waitingSeen.store(io_.waiting, std::memory_order_relaxed);
    if (io_.waitFirst)
        io_.waitFirstSince.store(io_.waitFirst->waitingSince_.time_since_epoch().count(), std::memory_order_relaxed);
}

bool Session::MakeRoom(IoThread& io, std::shared_ptr<Session> heir) {
    if (!io.waitFirst) return false;
    io.waitFirst->shared_from_this()->Evict(std::move(heir));
    return true;
}

// Closed without an answer: an idle connection has asked nothing, and one
// still sending its header gets what a client gets from any connection
// closed before its answer began (it may send its request again on a new
// one). No answer is written, since writing one and lingering for the
// client to read it would keep the newcomer waiting. Over TLS the close is
// announced (close_notify), as every close of the service's own is, and the
// place goes on once that has gone out; a handshake has nothing to announce
// it on, and a lingering connection has announced its close already.
void Session::Evict(std::shared_ptr<Session> heir) {
    heir_ = std::move(heir);
    if (state_ == State::Idle || state_ == State::Header) return Finish();
    Close();
}

void Session::TurnAway() {
    asio::post(io_.ctx, [self = shared_from_this()] {
        self->state_ = State::Closed;
        self->wire_->Close(false);
        self->front_.Release(self->key_, self->counted_, false);
    });
}

}  // namespace net
