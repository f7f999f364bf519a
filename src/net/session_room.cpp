// A body whose room is taken back while it arrives: a room that is full
// makes room for a client within its fair part from the client that holds
// the most beyond its own, whose slowest body still arriving ends
// (room.h). It is answered as a body that ran out of room as it arrived
// (503 with Retry-After), the rest of it unread, and the connection closes
// after; its room went back already.
#include <boost/asio/post.hpp>
#include <utility>

#include "net/front.h"
#include "net/session.h"
#include "net/spool.h"

namespace net {

namespace asio = boost::asio;

// Before the body's first byte is taken: from here until it goes to its
// handler, its room may be taken back.
void Session::WatchRoom() {
    Room::Claim* claim = RoomOf(room_.claim.get(), room_.file.get());
    if (!claim) return;
    const auto state = TakenBackAs(room_.file.get());
    // Runs on the thread of the claim that took the room back: it only posts.
    claim->Watch([self = weak_from_this(), &ctx = io_.ctx, request = requests_, state] {
        asio::post(ctx, [self, request, state] {
            if (auto session = self.lock()) session->TakenBack(request, state);
        });
    });
}

void Session::TakenBack(unsigned request, http::BodyState state) {
    // The body is done with meanwhile (one taken whole finds its room gone
    // as it goes to its handler, and is answered so there), or its read is
    // being given up for another answer already.
    if (state_ != State::Body || request != requests_ || afterRead_) return;
    takenBack_ = state;
    Interrupt(&Session::AnswerTakenBack);
}

void Session::AnswerTakenBack() {
    if (state_ != State::Body) return;
    Dispatch(std::exchange(takenBack_, http::BodyState::None));
}

}  // namespace net
