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
#include "pkg/taskpool/taskpool.h"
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
// The client whose line a request's work waits in for a worker: its
// signed-in user, or for a request without one its address (counted as
// HolderOf counts it).
std::string WorkerClient(const http::Request& req, int32_t user);

// Queues `job` in the line of `client` (WorkerClient): false, with nothing
// queued, when a user's line is full. An address's line takes every
// request its connections bring: each connection has one request at most
// under way, and the address no more connections than its places, so that
// the people behind one address (an office behind its router) wait their
// turn rather than being refused.
bool Queue(Front& front, const std::string& client, taskpool::Pool::Job job,
           taskpool::Lane lane = taskpool::Lane::Main);

// Whether the client of a request whose work `waited` in its line (its
// client running its whole share) has gone meanwhile: it reset the
// connection or ended its side of it. A client that only ended its sending
// side and still reads is taken to have gone too, but only then: a request
// that finds its worker at once is served, as clients that end their side
// once their requests are sent want.
bool ClientGone(int fd, bool waited);

// The answer to a request whose client has as many waiting as it may:
// 503 with Retry-After, logged.
std::unique_ptr<Answer> LineFull(const std::string& client);

// The room a body takes as it arrives.
struct BodyRoom {
    std::unique_ptr<Room::Claim> claim;  // nullptr: a small body that takes none
    std::unique_ptr<SpoolFile> file;     // an upload's
    http::BodyState refusal = http::BodyState::None;  // else: why there is none
};
// An upload takes its spool file. A body held in memory takes none when it
// is small (kFreeBody). An upload, or a larger body (a signed-in user's as
// any other), takes its room as its bytes arrive, never by what it declares
// (a client without a user within the part of the room open to such
// clients; a body larger than kModestBody outside the part kept for modest
// ones). One of known length that its client's share could not hold as it
// stands, or that would bring its user's uploads or bodies in flight past a
// share by what they declare, is refused before it is sent; so is one that
// the room could not hold as it stands, unless its client would hold no
// more than its fair part of the room with it (room is then taken back from
// who holds more as its bytes arrive).
BodyRoom TakeRoom(Front& front, const http::Request& req, const route::Engine::BodyPlan& plan, const Holder& holder);

// What the route's checks said: the request may go on (with the signed-in
// user), or `refusal` answers it; no refusal when its client has gone.
using Verdict = std::function<void(bool admitted, int32_t user, std::unique_ptr<Answer> refusal)>;
// Runs the checks on a worker, on a copy of the request's header, in the
// line of the request's client (`user`, as far as its token tells); `done`
// runs on `ctx`. When that line is full, `done` runs at once: with the
// refusal (503 with Retry-After) when `refuseAtFullLine` (the checks before
// a body, or a recheck overdue), else with none (a recheck while a body
// arrives: the next will do); `fd` is the connection's socket, looked at
// for a client gone.
void CheckOnWorker(Front& front, const http::Request& req, int32_t user, int fd, boost::asio::io_context& ctx,
                   bool refuseAtFullLine, Verdict done);

}  // namespace net
