#pragma once
// The HTTP/1.1 server under the engine. A few I/O threads serve every
// connection as a small asynchronous state machine (read the header, read the
// body, write the answer, keep alive or close) under wall-clock deadlines;
// handlers run on a bounded worker pool, and a request reaches it only once
// its header and, but for streamed uploads, its whole body have arrived. A
// connection that waits for its client costs a socket and a few kilobytes,
// never a thread.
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
    // An answer the client takes nothing of for this long is dropped.
    std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
    // A body must arrive at this many bytes a second over the last
    // `rateWindow` of waiting for it.
    int64_t minBodyRate = 1024;
    std::chrono::seconds rateWindow{10};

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
    // answer. False when some were still running after `grace`: the server
    // then stays as it is, and must be left to the process's end.
    bool Stop(std::chrono::milliseconds grace);

    struct Impl;

private:
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace route
