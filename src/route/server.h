#pragma once
// The HTTP/1.1 server under the engine. A few I/O threads serve every
// connection as a small asynchronous state machine (read the header, read the
// body, hand the request to a worker, write its answer, keep alive or close)
// under wall-clock deadlines. A connection belongs to its I/O thread alone:
// workers get a complete request and give back a finished answer. Handlers
// run on a bounded worker pool only once a request's header and whole body
// have arrived (uploads wait in temporary files), so a connection that waits
// for its client costs a socket and a few kilobytes, never a thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace route {

class Engine;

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

    // Connections over these are closed at accept, unread; the trusted
    // proxies count only toward the first.
    size_t maxConnections = 10000;
    size_t maxConnectionsPerAddress = 256;
};

class Server {
public:
    // Listens on every interface (IPv6 with IPv4-mapped peers where the host
    // has IPv6, else IPv4) and serves the engine; nullptr with `err` when it
    // cannot.
    static std::unique_ptr<Server> Start(std::unique_ptr<Engine> engine, const ServerOptions& options,
                                         std::string& err);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const;
    // The threads the server runs: its I/O threads and its workers.
    size_t Threads() const;

    // Stops accepting and closes connections that wait for a request;
    // requests in progress finish, and their connections close with the
    // answer. Returns 0 once all have, the server stopped. Else the number
    // of requests still in progress after `grace` (with a worker, or their
    // answer being written): their connections are closed without an
    // answer before it returns, while their handlers run on; the server then
    // stays as it is, and must be left to the process's end.
    size_t Stop(std::chrono::milliseconds grace);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace route
