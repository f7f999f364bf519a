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
#include <memory>
#include <string>

#include "net/options.h"

namespace route {
class Engine;
}

namespace net {

// Of `workers` handler workers, those kept for clients that run nothing else
// (the last eighth).
size_t ReservedWorkers(size_t workers);

class Server {
public:
    // Listens on every interface (IPv6 with IPv4-mapped peers where the host
    // has IPv6, else IPv4) and serves the engine; nullptr with `err` when it
    // cannot.
    static std::unique_ptr<Server> Start(std::unique_ptr<route::Engine> engine, const ServerOptions& options,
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

}  // namespace net
