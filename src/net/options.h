#pragma once
// The deadlines and limits a server serves its connections under.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

struct ServerOptions {
    int port = 0;  // 0: any free port
    bool tls = false;
    std::string certificateFile, privateKeyFile;  // PEM, with tls

    size_t ioThreads = 0;  // 0: one per core
    size_t workers = 64;

    // The whole request header, from the connection's start or from the first
    // byte of a later request; a header past it may be answered 408.
    std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
    // A kept-alive connection with no new request.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(4)};
    // A body must arrive, and an answer be taken, at these many bytes a
    // second over the last `rateWindow` of waiting for the client.
    int64_t minBodyRate = 1024;
    int64_t minSendRate = 1024;
    std::chrono::seconds rateWindow{10};

    // Where uploads wait until whole ("": the system's temporary folder),
    // the bytes all of them may take there together, and the most one
    // client (one user, one address) may hold there at once (0: a quarter).
    std::string uploadSpoolDir;
    int64_t uploadSpoolBytes = int64_t{4} << 30;
    int64_t uploadSpoolShare = 0;
    // The same for request bodies held in memory while they arrive and
    // until their handler is done.
    int64_t bodyMemoryBytes = int64_t{256} << 20;
    int64_t bodyMemoryShare = 0;

    // Open connections in all, and from one client address (0: a quarter
    // of the limit in force in all, 256 at least); the trusted proxies count only toward
    // the first. At either, a newcomer takes the place of a connection that
    // waits on its client.
    size_t maxConnections = 10000;
    size_t maxConnectionsPerAddress = 0;
};

}  // namespace net
