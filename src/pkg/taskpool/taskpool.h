#pragma once
// The HTTP server's worker pool. Every connection holds a worker for as long
// as it is kept alive, and requests block on the database, so the pool grows
// with demand (up to a ceiling) instead of making connections queue behind a
// fixed number of threads; workers above the base count leave after a while
// without work.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace taskpool {

class ElasticPool : public httplib::TaskQueue {
public:
    ElasticPool(size_t base, size_t max, std::chrono::seconds idleLife = std::chrono::seconds(60));
    ~ElasticPool() override;

    void enqueue(std::function<void()> fn) override;
    // Runs what is queued, then ends every worker and waits for them.
    void shutdown() override;

    size_t Workers() const;

private:
    void Spawn();  // with mu_ held
    void Work();

    const size_t base_, max_;
    const std::chrono::seconds idleLife_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    size_t live_ = 0;
    size_t idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace taskpool
