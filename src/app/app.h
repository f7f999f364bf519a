#pragma once
// The service's start-up order and shutdown, shared by main and by the tests
// that run the whole service in process.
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
// when the server task was started, else the error (already logged).
std::string Start(Closer& closer);

// Starts the server task for an engine: HTTPS with the configured
// certificate and key when tls, else HTTP, on all interfaces at the
// configured port (0: any free port). A failure to listen is logged and the
// process goes on without serving.
void StartServer(std::unique_ptr<route::Engine> engine, bool tls);

// Graceful shutdown of the server task (within 5 seconds).
void StopServer();

// The port the server listens on once started (tests ask for port 0); 0 when
// it does not listen.
int BoundPort();

// The threads the server runs (its I/O threads and its workers); 0 when it
// does not listen.
size_t ServerThreads();

}  // namespace app
