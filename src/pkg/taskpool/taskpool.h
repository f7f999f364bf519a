#pragma once
// The bounded pool of worker threads that runs request handlers. Handlers
// block on the database, the cache and the object store, so they never run
// on the threads that serve connections; a request reaches the pool only once
// it has arrived, and waits in the queue while every worker is busy.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace taskpool {

class Pool {
public:
    explicit Pool(size_t workers);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues a job; it runs on the first free worker, in the order queued.
    void Post(std::function<void()> job);
    // Runs what is queued, then ends every worker and waits for them.
    void Shutdown();
    // Leaves the workers to the process's end (a job that does not return).
    void Abandon();

    size_t Workers() const { return threads_.size(); }

private:
    void Work();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace taskpool
