// How a connection ends: gently after its last answer (the lingering close),
// with close_notify over TLS, or at once.
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>

#include "net/answer.h"
#include "net/front.h"
#include "net/session.h"

namespace net {

namespace asio = boost::asio;

// After the last answer. A client that may still be sending (a body or a
// request left unread) would get a reset for its bytes, and a reset can
// destroy the answer before the client has read it: the connection then
// lingers instead. Over TLS every close of the service's own is announced
// (close_notify), which the lingering close does too.
void Session::EndGently() {
    if (front_.stopping.load()) return Finish();
    if (wire_->Secure() || unread_ || buf_.size() > 0 || wire_->Available() > 0) return Linger();
    Close();
}

// Stops sending (close_notify first, over TLS), then reads and drops what
// the client still sends until it closes, until it has sent nothing for a
// while, or until the bound. A read still pending (the header's, when its
// deadline passed) is given up first.
void Session::Linger() {
    To(State::Linger);
    lingered_ = 0;
    heard_ = Clock::now();
    deadline_ = heard_ + kLingerTime;
    Interrupt(&Session::Notify);
}

// A close of the service's own without an answer to wait for (an idle
// connection, a stop): over TLS the close_notify goes out first, within a
// short bound.
void Session::Finish() {
    if (!wire_->Secure()) return Close();
    To(State::Notify);
    deadline_ = Clock::now() + kNotifyTime;
    Interrupt(&Session::Notify);
}

void Session::Notify() {
    if (state_ == State::Closed) return;
    wire_->Notify(shared_from_this());
}

void Session::OnNotified() {
    if (state_ == State::Linger) return Drain();
    Close();
}

void Session::Drain() {
    if (state_ != State::Linger) return;
    if (buf_.capacity() > 0) {
        buf_.clear();
        buf_.shrink_to_fit();
    }
    // Into the thread's scratch buffer: the bytes are dropped unread. Over
    // TLS the first few MiB are read as TLS, where the client's own close
    // shows; past them, decrypting what is dropped would only cost the I/O
    // thread (a sender on the loopback gets through 100 MiB in the bound).
    const auto scratch = asio::buffer(io_.scratch.get(), kScratch);
    if (!wire_->Secure() || lingered_ < kLingerDecrypted) return Read(Into::Scratch, scratch);
    reading_ = Into::Scratch;
    wire_->ReadRaw(shared_from_this(), scratch);
}

// `abort`: reset the connection, dropping what is queued for the client.
// What a pending operation uses stays until its completion has come; the
// rest, and the rooms the request took, go now.
void Session::Close(bool abort) {
    if (state_ == State::Closed) return;
    To(State::Closed);
    timer_.cancel();
    // What the connection holds goes back before its client can see the
    // close, so that a request the client sends next finds the room free.
    if (reading_ != Into::Body) body_.Drop();
    else body_.Release();
    room_ = {};
    wire_->Close(abort);
    refusal_.reset();
    io_.sessions.erase(this);
    // A newcomer takes the place this connection gave up: among the
    // connections in all too, unless it holds one of its own.
    const bool inherits = heir_ && !heir_->placed_;
    front_.Release(place_, wait_.refused, placed_ && !inherits);
    if (auto heir = std::move(heir_)) {
        heir->placed_ = true;
        asio::post(heir->io_.ctx, [heir] { heir->Start(); });
    }
}

}  // namespace net
