#pragma once
// What the connections of one server share: its settings, the engine and
// its workers, the rooms where bodies and answers wait, the counts of
// connections and descriptors, and the I/O threads. Only the engine's
// connection code includes this.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "net/descriptors.h"
#include "net/options.h"
#include "net/places.h"

namespace taskpool {
class Pool;
}
namespace route {
class Engine;
}

namespace net {

class Room;
class Session;
class UploadSpool;

// Bytes a read asks of the socket at once while a body arrives; the
// connection's buffer holds at most a header and this much.
inline constexpr size_t kBodyRead = 64 << 10;
// What lingering connections read is dropped into one buffer per thread.
inline constexpr size_t kScratch = 64 << 10;

// One I/O thread with its own event loop, and the connections it serves.
struct IoThread {
    size_t index = 0;  // among the server's I/O threads
    boost::asio::io_context ctx{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard =
        boost::asio::make_work_guard(ctx);
    std::thread thread;
    // Touched on this thread alone.
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    std::string staged;  // pieces of an upload on their way to its file, within one read
    std::unique_ptr<char[]> scratch = std::make_unique<char[]>(kScratch);
};

struct Front {
    ServerOptions opt;
    std::unique_ptr<route::Engine> engine;
    std::unique_ptr<taskpool::Pool> pool;
    std::shared_ptr<Descriptors> descriptors;
    std::unique_ptr<UploadSpool> spool;  // uploads, and answers that wait for slow clients
    std::shared_ptr<Room> bodies;        // the memory request bodies hold
    std::atomic<bool> stopping{false};

    // Sessions in existence (a worker may hold one).
    void Born() {
        std::lock_guard<std::mutex> lk(liveMu);
        ++live;
    }
    void Died() {
        std::lock_guard<std::mutex> lk(liveMu);
        if (--live == 0) liveCv.notify_all();
    }
    std::mutex liveMu;
    std::condition_variable liveCv;
    size_t live = 0;

    // The connection places by client address, and which waiting
    // connection gives its place to a newcomer at the limit.
    std::unique_ptr<Places> places;
    // A connection of `place` closes (`refused` at its address's limit):
    // its address's place comes free, and its place in all when
    // `freesPlace` (not when it goes on to a newcomer, nor for a newcomer
    // that never had one).
    void Release(const std::shared_ptr<Places::Address>& place, bool refused, bool freesPlace) {
        places->Release(place, refused);
        if (freesPlace) descriptors->DropConnection();
    }
};

}  // namespace net
