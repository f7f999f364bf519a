#include "pkg/taskpool/taskpool.h"

#include <algorithm>

namespace taskpool {

namespace {
// How long a worker waits briefly; at most one per core does at once.
constexpr auto kSpin = std::chrono::microseconds(200);
// When no running worker has taken a job for this long while jobs wait, the
// running ones are held up (on the database, say): one more worker starts.
constexpr auto kStall = std::chrono::milliseconds(2);
// Whether the client of the job this thread runs ran nothing else as it started.
thread_local bool t_clientRanNothingElse = false;
}  // namespace

bool ClientRanNothingElse() { return t_clientRanNothingElse; }

Pool::Pool(size_t workers, size_t running, size_t bounded, size_t share, size_t line, size_t reserve)
    : running_limit_(std::max<size_t>(1, running)),
      shared_limit_(std::max<size_t>(1, workers - std::min(reserve, workers))),
      bounded_limit_(std::max<size_t>(1, bounded)),
      share_(std::max<size_t>(1, share)),
      line_(std::max<size_t>(1, line)),
      spinners_(std::max(1u, std::thread::hardware_concurrency())) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() { Shutdown(); }

void Pool::Settle(Client& c, size_t lane) {
    const size_t share = ShareOf(lane);
    const size_t room = c.running[lane] < share ? share - c.running[lane] : 0;
    const size_t can = std::min(c.line[lane].size(), room);
    startable_[lane] = startable_[lane] - c.startable[lane] + can;
    c.startable[lane] = can;
    if (can > 0 && !c.turn[lane]) {
        c.at[lane] = turns_[lane].insert(turns_[lane].end(), &c);
        c.turn[lane] = true;
    } else if (can == 0 && c.turn[lane]) {
        turns_[lane].erase(c.at[lane]);
        c.turn[lane] = false;
    }
    const bool fresh = c.turn[lane] && c.running[0] + c.running[1] == 0;
    if (fresh && !c.fresh[lane]) {
        c.freshAt[lane] = fresh_[lane].insert(fresh_[lane].end(), &c);
        c.fresh[lane] = true;
    } else if (!fresh && c.fresh[lane]) {
        fresh_[lane].erase(c.freshAt[lane]);
        c.fresh[lane] = false;
    }
}

int Pool::NextLane() {
    // A shutdown runs what is queued without the running limit; the bounded
    // lane and the shares keep their bounds.
    bool stalled = shutdown_;
    bool looked = shutdown_;
    auto underLimit = [&](size_t running) {
        if (running < running_limit_) return true;
        if (!looked) {
            stalled = Clock::now() - lastTaken_ >= kStall;
            looked = true;
        }
        return stalled;
    };
    // Past the workers clients share, only a client that runs nothing
    // starts a job.
    const bool main = Any(0) && underLimit(running_ - runningBounded_);
    const bool bounded = Any(1) && runningBounded_ < bounded_limit_ && underLimit(running_);
    if (main && bounded) return Next(0)->line[0].front().seq < Next(1)->line[1].front().seq ? 0 : 1;
    if (main) return 0;
    if (bounded) return 1;
    return -1;
}

size_t Pool::Waiting() const {
    const size_t room = bounded_limit_ - std::min(runningBounded_, bounded_limit_);
    // In the reserved workers, a client that runs nothing starts one job.
    if (Reserved()) return fresh_[0].size() + std::min(fresh_[1].size(), room);
    return startable_[0] + std::min(startable_[1], room);
}

bool Pool::Post(const std::string& client, Job job, Lane lane, size_t line) {
    const size_t l = lane == Lane::Bounded ? 1 : 0;
    bool wake;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto& c = clients_[client];
        if (!c) {
            c = std::make_unique<Client>();
            c->key = client;
        }
        if (c->line[0].size() + c->line[1].size() >= (line > 0 ? line : line_)) return false;
        // A job that finds its client running its whole share waits for it.
        c->line[l].push_back({std::move(job), posted_++, c->running[l] >= ShareOf(l)});
        Settle(*c, l);
        Recount();
        // Workers waiting briefly take the first jobs (or watch over them);
        // one more is woken for each job beyond them that may start. One that
        // may not start yet, while the running ones are busy, is seen again
        // only by a watcher: a sleeper is woken to watch unless one watches
        // or has been woken to already. A job past its lane's bound or its
        // client's share is taken by the worker whose job of it ends.
        wake = sleeping_ > 0 && Waiting() > spinning_.load(std::memory_order_acquire);
        if (wake && !Runnable()) {
            wake = !watching_ && !watcherCalled_;
            watcherCalled_ = watcherCalled_ || wake;
        }
    }
    if (wake) cv_.notify_one();
    return true;
}

void Pool::Post(std::function<void()> job, Lane lane) {
    std::string client;
    {
        std::lock_guard<std::mutex> lk(mu_);
        client = "\x01" + std::to_string(anonymous_++);
    }
    Post(client, [job = std::move(job)](bool) { job(); }, lane);
}

bool Pool::AwaitBriefly() {
    if (spinning_.fetch_add(1, std::memory_order_acq_rel) >= spinners_) {
        spinning_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    const auto until = Clock::now() + kSpin;
    bool found = false;
    while (!found && Clock::now() < until) {
        for (int i = 0; i < 64 && !found; ++i) found = queued_.load(std::memory_order_acquire) > 0;
        if (!found) std::this_thread::yield();
    }
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    return found;
}

void Pool::Work() {
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
        if (!shutdown_ && !Runnable()) {
            if (Waiting() == 0) {
                lk.unlock();
                AwaitBriefly();
                lk.lock();
            }
            while (!shutdown_ && !Runnable()) {
                ++sleeping_;
                if (Waiting() > 0 && !watching_) {
                    // The jobs wait on the running workers: one sleeper
                    // looks again when they have not moved for a while.
                    watching_ = true;
                    cv_.wait_until(lk, lastTaken_ + kStall);
                    watching_ = false;
                } else {
                    cv_.wait(lk);
                }
                --sleeping_;
                // Awake, this worker looks at the jobs itself: it takes one
                // or, when one waits, watches or leaves a watcher.
                watcherCalled_ = false;
            }
        }
        // Shut down with nothing left that this worker may take: what is
        // left waits for the bounded lane or a client's share, and goes to
        // the workers that run their jobs.
        const int lane = NextLane();
        if (lane < 0) return;
        const auto l = static_cast<size_t>(lane);
        // The client whose turn it is runs its first job and takes its
        // next turn after every other client's.
        Client* c = Next(l);
        turns_[l].splice(turns_[l].end(), turns_[l], c->at[l]);
        Queued job = std::move(c->line[l].front());
        c->line[l].pop_front();
        const bool ranNothingElse = c->running[0] + c->running[1] == 0;
        // Its jobs left waiting now wait for its share.
        if (++c->running[l] >= ShareOf(l))
            for (auto& q : c->line[l]) q.waited = true;
        // Running something, it leaves the fresh turns of both lanes.
        Settle(*c, 0);
        Settle(*c, 1);
        lastTaken_ = Clock::now();
        ++running_;
        if (l == 1) ++runningBounded_;
        Recount();
        // Jobs left waiting need a sleeper to watch over them.
        const bool watch = Waiting() > 0 && sleeping_ > 0 && !watching_;
        lk.unlock();
        if (watch) cv_.notify_one();
        t_clientRanNothingElse = ranNothingElse;
        job.fn(job.waited);
        job.fn = nullptr;  // what the job held goes before the next wait
        t_clientRanNothingElse = false;
        lk.lock();
        --running_;
        if (l == 1) --runningBounded_;
        --c->running[l];
        Settle(*c, 0);
        Settle(*c, 1);
        Recount();
        // Clients with nothing running or waiting stay for their next job,
        // until there are many of them; then the idle ones go, and the next
        // look waits until there are twice as many as are left.
        if (clients_.size() > sweepAt_) {
            for (auto it = clients_.begin(); it != clients_.end();) {
                const Client& k = *it->second;
                const bool idle = k.running[0] + k.running[1] == 0 && k.line[0].empty() && k.line[1].empty();
                it = idle ? clients_.erase(it) : std::next(it);
            }
            sweepAt_ = std::max(kIdleClients, 2 * clients_.size());
        }
    }
}

void Pool::Shutdown() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        shutdown_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

}  // namespace taskpool
