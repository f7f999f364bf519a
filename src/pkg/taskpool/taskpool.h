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
//
// Jobs that wait on a service outside the process (the object store) go to
// a lane of their own, of which a set number run at once: the rest wait in
// the queue without holding a worker, so that however long those jobs wait,
// the other workers serve every other job.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace taskpool {

// Where a job waits for its worker.
enum class Lane {
    Main,
    // At most the pool's `bounded` jobs of this lane run at once. A main
    // job never waits for them: the running limit of main jobs counts main
    // jobs alone, while a bounded job starts only when fewer than `running`
    // jobs of both lanes run, or once the queue stalls.
    Bounded,
};

class Pool {
public:
    // `workers` threads, of which `running` at most run at once while jobs
    // keep moving, and of which `bounded` at most (at least 1) run jobs of
    // the bounded lane.
    Pool(size_t workers, size_t running, size_t bounded = SIZE_MAX);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Queues a job; it runs on a free worker, in the order queued as far as
    // its lane's bound lets it.
    void Post(std::function<void()> job, Lane lane = Lane::Main);
    // Runs what is queued, then ends every worker and waits for them.
    void Shutdown();

    size_t Workers() const { return threads_.size(); }

private:
    using Clock = std::chrono::steady_clock;

    struct Job {
        std::function<void()> fn;
        uint64_t seq = 0;  // order of posting, across the lanes
    };

    void Work();
    // With mu_ held: the queue of the job that may start now, the earliest
    // posted of the first jobs of the lanes that may start one; nullptr
    // when none may.
    std::deque<Job>* Next();
    bool Runnable() { return Next() != nullptr; }
    // With mu_ held: jobs that may start once the running limit lets them
    // (the bounded lane's up to its bound), and queued_ set to their number.
    size_t Waiting() const;
    void Recount() { queued_.store(Waiting(), std::memory_order_release); }
    // Waits a little for the next job before sleeping: waking a sleeping
    // thread costs more than a short wait when jobs come close together.
    bool AwaitBriefly();

    const size_t running_limit_;
    const size_t bounded_limit_;
    const size_t spinners_;  // workers that may wait briefly at once
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> main_;
    std::deque<Job> bounded_;
    uint64_t posted_ = 0;
    Clock::time_point lastTaken_;      // when a worker last took a job
    std::atomic<size_t> queued_{0};    // Waiting(), read without the lock
    std::atomic<size_t> spinning_{0};  // workers waiting briefly
    size_t sleeping_ = 0;              // workers in cv_
    size_t running_ = 0;               // workers running a job
    size_t runningBounded_ = 0;        // of them, those running a job of the bounded lane
    bool watching_ = false;            // a sleeper wakes when the queue stalls
    bool watcherCalled_ = false;       // a sleeper was woken to watch and has not looked yet
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace taskpool
