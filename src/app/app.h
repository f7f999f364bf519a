#pragma once
// The service's start-up order and shutdown, shared by main and by the tests
// that run the whole service in process.
#include <functional>
#include <string>
#include <vector>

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

// Graceful shutdown of the server task (within 5 seconds).
void StopServer();

// The port the server listens on once started (tests ask for port 0).
int BoundPort();

}  // namespace app
