#pragma once
// The bounded pool of worker threads that runs request handlers. Handlers
// block on the database, the cache and the object store, so they never run
// on the threads that serve connections; a request reaches the pool only once
// it has arrived, and waits while the workers are busy.
//
// Of the workers, a few per core run at once: more would only take turns on
// the cores and queue on the same locks. When the jobs waiting do not move
// for a while (the running ones wait on the database), further workers are
// woken, up to all of them.
//
// Jobs wait in their client's own line, and the lines take turns: a client
// with one job waiting is served after at most one job of each other
// client, however many the others have queued. A client runs at most its
// share of the workers at once; its further jobs wait in its line (and
// learn, when they start, that they waited so), and a line that grows too
// long takes no more. The last few workers are kept for clients that run
// nothing: however many clients run their whole share, a client's first job
// finds a worker at once. A job learns whether its client ran nothing else
// as it started (ClientRanNothingElse), so that what it waits on further
// (the database) may keep room for such jobs too.
//
// Jobs that wait on a service outside the process (the object store) go to
// a lane of their own, of which a set number run at once: the rest wait
// without holding a worker, so that however long those jobs wait, the other
// workers serve every other job.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pkg/taskpool/jobstart.h"

namespace taskpool {

// Where a job waits for its worker.
enum class Lane {
    Main,
    // At most the pool's `bounded` jobs of this lane run at once. A main
    // job never waits for them: the running limit of main jobs counts main
    // jobs alone, while a bounded job starts only when fewer than `running`
    // jobs of both lanes run, or once the jobs waiting stall.
    Bounded,
};

class Pool {
public:
    // `workers` threads, of which `running` at most run at once while jobs
    // keep moving, and of which `bounded` at most (at least 1) run jobs of
    // the bounded lane. One client runs at most `share` main jobs at once
    // (the bounded lane's jobs only within its bound), and has at most
    // `line` jobs waiting in all. The last `reserve` workers run only jobs
    // of clients that run nothing else.
    Pool(size_t workers, size_t running, size_t bounded = SIZE_MAX, size_t share = SIZE_MAX, size_t line = SIZE_MAX,
         size_t reserve = 0);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // A job: `waited` is true when it waited in its client's line while the
    // client ran its whole share (so that its client may have gone since).
    using Job = std::function<void(bool waited)>;
    // Queues a job of `client`; it runs on a free worker, in the order
    // queued within its client's line as far as its lane's bound lets it.
    // False, with nothing queued, when the client's line is full: `line`
    // jobs waiting (0: the pool's bound).
    bool Post(const std::string& client, Job job, Lane lane = Lane::Main, size_t line = 0);
    // A job of no client in particular: it takes its turn as a client of
    // its own.
    void Post(std::function<void()> job, Lane lane = Lane::Main);
    // Runs what is queued, then ends every worker and waits for them.
    void Shutdown();

    size_t Workers() const { return threads_.size(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kLanes = 2;
    // Clients kept while idle, so that one that sends request after request
    // does not come and go with each; past this many, the idle ones go.
    static constexpr size_t kIdleClients = 1024;

    struct Queued {
        Job fn;
        uint64_t seq = 0;  // order of posting, across the lanes
        bool waited = false;
    };
    struct Client;
    using Turns = std::list<Client*>;
    struct Client {
        std::string key;
        std::deque<Queued> line[kLanes];
        size_t running[kLanes] = {0, 0};
        // In the lane's turns while it has a job that its share lets start;
        // in its fresh turns besides while it runs nothing.
        bool turn[kLanes] = {false, false};
        Turns::iterator at[kLanes];
        bool fresh[kLanes] = {false, false};
        Turns::iterator freshAt[kLanes];
        size_t startable[kLanes] = {0, 0};  // its part of startable_
    };

    void Work();
    // With mu_ held: the lane whose job may start now (where both lanes
    // let one start, the lane of the earlier posted of the two jobs whose
    // turn it is); -1 when none may.
    int NextLane();
    bool Runnable() { return NextLane() >= 0; }
    // With mu_ held: jobs that may start once the running limit lets them
    // (the bounded lane's up to its bound), and queued_ set to their number.
    size_t Waiting() const;
    void Recount() { queued_.store(Waiting(), std::memory_order_release); }
    // With mu_ held: the client's turns and startable jobs in `lane` after a change.
    void Settle(Client& c, size_t lane);
    // With mu_ held: whether only clients that run nothing may start a job
    // now (the workers left are the reserved ones).
    bool Reserved() const { return running_ >= shared_limit_; }
    // With mu_ held: the client whose job in `lane` starts next.
    Client* Next(size_t lane) { return Reserved() ? fresh_[lane].front() : turns_[lane].front(); }
    bool Any(size_t lane) const { return Reserved() ? !fresh_[lane].empty() : !turns_[lane].empty(); }
    size_t ShareOf(size_t lane) const { return lane == 0 ? share_ : bounded_limit_; }
    // Waits a little for the next job before sleeping: waking a sleeping
    // thread costs more than a short wait when jobs come close together.
    bool AwaitBriefly();

    const size_t running_limit_;
    const size_t shared_limit_;  // workers that clients already running a job may take
    const size_t bounded_limit_;
    const size_t share_;
    const size_t line_;
    const size_t spinners_;  // workers that may wait briefly at once
    std::mutex mu_;
    std::condition_variable cv_;
    std::unordered_map<std::string, std::unique_ptr<Client>> clients_;
    Turns turns_[kLanes];            // clients with a job that may start, by turn
    Turns fresh_[kLanes];            // of them, those that run nothing, by turn
    size_t startable_[kLanes] = {0, 0};  // jobs their shares let start
    uint64_t posted_ = 0;
    uint64_t anonymous_ = 0;           // jobs of no client posted so far
    size_t sweepAt_ = kIdleClients;    // idle clients go once there are more than this many clients
    Clock::time_point lastTaken_;      // when a worker last took a job
    std::atomic<size_t> queued_{0};    // Waiting(), read without the lock
    std::atomic<size_t> spinning_{0};  // workers waiting briefly
    size_t sleeping_ = 0;              // workers in cv_
    size_t running_ = 0;               // workers running a job
    size_t runningBounded_ = 0;        // of them, those running a job of the bounded lane
    bool watching_ = false;            // a sleeper wakes when the jobs waiting stall
    bool watcherCalled_ = false;       // a sleeper was woken to watch and has not looked yet
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace taskpool
