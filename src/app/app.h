#pragma once
// The service's start-up order and shutdown, shared by main and by the tests
// that run the whole service in process.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace route {
class Engine;
}

namespace app {

// Closes registered during start-up; run last registered first.
class Closer {
public:
    void Add(std::function<void()> fn) { fns_.push_back(std::move(fn)); }
    void RunAll() {
        while (!fns_.empty()) {
            auto fn = std::move(fns_.back());
            fns_.pop_back();
            fn();
        }
    }

private:
    std::vector<std::function<void()>> fns_;
};

// Runs start-up steps after the logger (ID generator, database, cache, object
// store, validation messages, engine, TLS choice, banner, server task), with
// setting::Conf already filled. Registers its closes on `closer`. Returns ""
// when the server task was started, else the error (already logged); a
// failure to listen is one of them, and the caller ends start-up.
std::string Start(Closer& closer);

// Starts the server task for an engine: HTTPS with the configured
// certificate and key when tls, else HTTP, on all interfaces at the
// configured port (0: any free port). Returns "" when it listens; else the
// reason it cannot (the port taken or not allowed, a certificate or key that
// cannot be loaded, an upload spool folder where no file can be made), logged
// and written as one line on stderr, and nothing listens.
std::string StartServer(std::unique_ptr<route::Engine> engine, bool tls);

// Graceful shutdown of the server task: running requests get `grace` (5
// seconds) to finish. Returns 0 when all did; else the number still running
// then, whose connections were closed without an answer (logged): their
// handlers still run, so the database, the cache and the logger must stay
// open under them.
size_t StopServer(std::chrono::milliseconds grace = std::chrono::seconds(5));

// The port the server listens on once started (tests ask for port 0); 0 when
// it does not listen.
int BoundPort();

// The threads the server runs (its I/O threads and its workers); 0 when it
// does not listen.
size_t ServerThreads();

}  // namespace app
