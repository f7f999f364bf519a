// Connections that wait on their client, and the place one of them gives up
// at the connection limit. A connection that waits for a request (the TLS
// handshake, a header under way, the next request on a kept connection),
// lingers after its last answer, or sends a body to a route open without a
// session holds its place only by the client's grace: at the limit, the one
// that has waited longest of the address that holds the most places closes
// so that a newcomer is served, as a web server closes its idle kept-alive
// connections when it runs out of them (at an address's own limit, the one
// of that address that has waited longest of those it serves: a newcomer
// refused there never hands its place on to the next). One with a request
// in hand that is not so open (its checks, a signed-in user's body, its
// handler, its answer) keeps its place.
#include <boost/asio/post.hpp>

#include "net/front.h"
#include "net/session.h"

namespace net {

namespace asio = boost::asio;

bool Session::Waits(State s) const {
    // A body that needs no session (a login, say) could be sent by anyone,
    // as slowly as the body rate allows: it holds its place no more firmly
    // than a header under way does.
    return s == State::Handshake || s == State::Idle || s == State::Header || s == State::Linger ||
           (s == State::Body && !plan_.guarded);
}

// Every change of state passes here: a connection joins the end of its
// address's list on this thread when it begins to wait (from the header
// on, a request keeps the place of the wait that brought it) and leaves it
// when it stops.
void Session::To(State s) {
    state_ = s;
    const bool waits = Waits(s);
    if (waits == wait_.linked) return;
    if (waits) return front_.places->Join(wait_, *place_, io_.index, Clock::now().time_since_epoch().count());
    front_.places->Leave(wait_, *place_, io_.index);
}

bool Session::MakeRoom(IoThread& io, const Places::Victim& at, std::shared_ptr<Session> heir) {
    Places::Waiter* giver = Places::GiverOfPlace(*at.address, io.index, at.servedOnly);
    if (!giver) return false;
    giver->session->shared_from_this()->Evict(std::move(heir));
    return true;
}

// Closed without an answer: an idle connection has asked nothing, and one
// still sending its header or an open route's body gets what a client gets
// from any connection closed before its answer began (it may send its
// request again on a new one). No answer is written, since writing one and
// lingering for the client to read it would keep the newcomer waiting. Over
// TLS the close is announced (close_notify), as every close of the
// service's own is, and the place goes on once that has gone out; a
// handshake has nothing to announce it on, and a lingering connection has
// announced its close already.
void Session::Evict(std::shared_ptr<Session> heir) {
    heir_ = std::move(heir);
    if (state_ == State::Body) body_.Release();
    if (state_ == State::Idle || state_ == State::Header || state_ == State::Body) return Finish();
    Close();
}

void Session::TurnAway() {
    asio::post(io_.ctx, [self = shared_from_this()] {
        self->state_ = State::Closed;
        self->wire_->Close(false);
        self->front_.Release(self->place_, self->wait_.refused, self->placed_);
    });
}

void Session::StartRefused() {
    wait_.refused = true;
    asio::post(io_.ctx, [self = shared_from_this()] { self->Start(); });
}

}  // namespace net
