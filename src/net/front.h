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
    // Its connections that wait on their client (a TLS handshake, a request
    // header or the next request, a lingering close), the one waiting
    // longest first: at the connection limit a newcomer takes the place of
    // the longest waiting of all threads. Linked through the connections and
    // touched on this thread alone; declared before the loop, so that a
    // connection the loop's end destroys still finds it. The acceptor reads
    // how many there are and since when the first has waited.
    Session* waitFirst = nullptr;
    Session* waitLast = nullptr;
    size_t waiting = 0;
    std::atomic<size_t> waitingSeen{0};
    std::atomic<int64_t> waitFirstSince{0};  // steady clock ticks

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

    // Connections per client address (`key`), as accept counts them.
    bool Count(const std::string& key) {
        std::lock_guard<std::mutex> lk(addrMu);
        size_t& n = perAddress[key];
        if (n >= opt.maxConnectionsPerAddress) {
            if (n == 0) perAddress.erase(key);
            return false;
        }
        ++n;
        return true;
    }
    // A connection closes: its address's place comes free, and its place
    // in all when `freesPlace` (not when it goes on to a newcomer, nor for
    // a newcomer that never had one).
    void Release(const std::string& key, bool counted, bool freesPlace = true) {
        if (counted) {
            std::lock_guard<std::mutex> lk(addrMu);
            auto it = perAddress.find(key);
            if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
        }
        if (freesPlace) descriptors->DropConnection();
    }
    std::mutex addrMu;
    std::unordered_map<std::string, size_t> perAddress;
};

}  // namespace net
