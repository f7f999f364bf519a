#pragma once
// The bounded pool of worker threads that runs request handlers. Handlers
// block on the database, the cache and the object store, so they never run
// on the threads that serve connections; a request reaches the pool only once
// it has arrived, and waits in the queue while the workers are busy.
//
// Of the workers, a few per core run at once: more would only take turns on
// the cores and queue on the same locks. When the queue does not move for a
// while (the running ones wait on the database), further workers are woken,
// up to all of them.
#include <atomic>
#include <chrono>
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
    // `workers` threads, of which `running` at most run at once while jobs
    // keep moving.
    Pool(size_t workers, size_t running);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues a job; it runs on a free worker, in the order queued.
    void Post(std::function<void()> job);
    // Runs what is queued, then ends every worker and waits for them.
    void Shutdown();

    size_t Workers() const { return threads_.size(); }

private:
    using Clock = std::chrono::steady_clock;

    void Work();
    // With mu_ held: the first job may start now.
    bool Runnable() const;
    // Waits a little for the next job before sleeping: waking a sleeping
    // thread costs more than a short wait when jobs come close together.
    bool AwaitBriefly();

    const size_t running_limit_;
    const size_t spinners_;  // workers that may wait briefly at once
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    Clock::time_point lastTaken_;      // when a worker last took a job
    std::atomic<size_t> queued_{0};    // jobs_.size(), read without the lock
    std::atomic<size_t> spinning_{0};  // workers waiting briefly
    size_t sleeping_ = 0;              // workers in cv_
    size_t running_ = 0;               // workers running a job
    bool watching_ = false;            // a sleeper wakes when the queue stalls
    bool watcherCalled_ = false;       // a sleeper was woken to watch and has not looked yet
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace taskpool
