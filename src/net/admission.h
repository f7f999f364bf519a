#pragma once
// Who a request's client is, the room its body takes, and the route's
// checks run on a worker on the header alone: before the body is read
// (uploads, large bodies behind the session check), and again every few
// seconds while a body behind the session check arrives, so that a session
// that ends ends what it has in flight. Only the engine's connection code
// includes this.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>

#include "http/message.h"
#include "route/engine.h"
#include "net/room.h"

namespace net {

class Answer;
class SpoolFile;
struct Front;

// The client a request counts for where clients share: its user, and its
// address (behind a trusted proxy the one the proxy forwarded, as the
// address lock takes it; an IPv6 address by its /64).
Holder HolderOf(const http::Request& req, int32_t user);

// The room a body takes as it arrives.
struct BodyRoom {
    std::unique_ptr<Room::Claim> claim;  // nullptr: a small body that takes none
    std::unique_ptr<SpoolFile> file;     // an upload's
    http::BodyState refusal = http::BodyState::None;  // else: why there is none
};
// An upload takes its spool file, with room for what it declares. A body
// held in memory takes none when it is small (kFreeBody); a larger one,
// a signed-in user's as any other, takes its room as its bytes arrive, never
// by what it declares (a client without a user within the part of the room
// open to such clients). A body of known length that the room or its
// client's share could not hold as they stand, or that would bring its
// user's bodies in flight past a share by what they declare, is refused
// before it is sent.
BodyRoom TakeRoom(Front& front, const http::Request& req, const route::Engine::BodyPlan& plan, const Holder& holder);

// What the route's checks said: the request may go on (with the signed-in
// user), or `refusal` answers it.
using Verdict = std::function<void(bool admitted, int32_t user, std::unique_ptr<Answer> refusal)>;
// Runs the checks on a worker, on a copy of the request's header; `done`
// runs on `ctx`.
void CheckOnWorker(Front& front, const http::Request& req, boost::asio::io_context& ctx, Verdict done);

}  // namespace net
