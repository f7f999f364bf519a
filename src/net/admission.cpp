#include "net/admission.h"

#include <poll.h>

#include <boost/asio/post.hpp>

#include "http/clientip.h"
#include "logger/logger.h"
#include "pkg/taskpool/taskpool.h"
#include "net/answer.h"
#include "net/body_reader.h"
#include "net/front.h"
#include "net/spool.h"

namespace net {

Holder HolderOf(const http::Request& req, int32_t user) { return Holder{http::ClientKey(http::ClientIPOf(req)), user}; }

std::string WorkerClient(const http::Request& req, int32_t user) { return HolderOf(req, user).Client(); }

bool Queue(Front& front, const std::string& client, taskpool::Pool::Job job, taskpool::Lane lane) {
    const bool address = !client.empty() && client.front() == 'a';
    return front.pool->Post(client, std::move(job), lane, address ? SIZE_MAX : 0);
}

bool ClientGone(int fd, bool waited) {
    if (!waited) return false;
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
}

std::unique_ptr<Answer> LineFull(const std::string& client) {
    http::Response busy;
    busy.status = 503;
    busy.headers.emplace_back("Retry-After", "10");
    busy.close = true;
    logger::Warn("too many requests waiting for a worker", {logger::Str("client", client)});
    return std::make_unique<Answer>(std::move(busy));
}

BodyRoom TakeRoom(Front& front, const http::Request& req, const route::Engine::BodyPlan& plan, const Holder& holder) {
    BodyRoom out;
    const int64_t declared = req.declared;
    if (plan.spool) {
        UploadSpool::Refusal refusal;
        std::string err;
        out.file = front.spool->Open(holder, declared, refusal, err);
        if (!out.file) {
            if (refusal == UploadSpool::Refusal::Failed) logger::Error("upload spool failed", {logger::Err(err)});
            out.refusal =
                refusal == UploadSpool::Refusal::TooLarge ? http::BodyState::TooLarge : http::BodyState::SpoolFull;
        }
        return out;
    }
    if (declared >= 0 && declared <= kFreeBody) return out;
    // A declaration takes none of the room: connections that declare large
    // bodies and send them slowly would hold what others' bodies need. One
    // that cannot be held as the room stands is still refused before it is
    // sent.
    Room::Refusal refusal;
    out.claim = front.bodies->Declare(holder, declared, refusal);
    if (!out.claim) out.refusal = NoRoom(refusal);
    return out;
}

void CheckOnWorker(Front& front, const http::Request& req, int32_t user, int fd, boost::asio::io_context& ctx,
                   bool refuseAtFullLine, Verdict done) {
    // The worker reads its own copy: the connection goes on with the request.
    auto header = std::make_shared<http::Request>();
    header->method = req.method;
    header->target = req.target;
    header->path = req.path;
    header->version = req.version;
    header->headers = req.headers;
    header->peer = req.peer;
    header->declared = req.declared;
    const std::string client = WorkerClient(req, user);
    // The verdict is shared with the job, so that a refused post still has it.
    auto verdict = std::make_shared<Verdict>(std::move(done));
    const bool queued = Queue(front, client, [&front, &ctx, fd, header = std::move(header), verdict](bool waited) mutable {
        http::Response res;
        int32_t user = 0;
        bool admitted = false;
        std::unique_ptr<Answer> refusal;
        if (!ClientGone(fd, waited)) {
            try {
                admitted = front.engine->Admit(*header, res, user);
            } catch (const std::exception& e) {
                res = Failed(e);
            }
            if (!admitted) {
                refusal = std::make_unique<Answer>(std::move(res));
                refusal->Collect();
            }
        }
        header.reset();
        boost::asio::post(ctx, [admitted, user, refusal = std::move(refusal), verdict = std::move(verdict)]() mutable {
            (*verdict)(admitted, user, std::move(refusal));
        });
    });
    if (!queued) {
        // A body arriving was let on already: its user's full line ends
        // nothing, until its rechecks are overdue.
        if (!refuseAtFullLine) return boost::asio::post(ctx, [verdict = std::move(verdict)] { (*verdict)(false, 0, nullptr); });
        boost::asio::post(ctx, [refusal = LineFull(client), verdict = std::move(verdict)]() mutable {
            (*verdict)(false, 0, std::move(refusal));
        });
    }
}

}  // namespace net
