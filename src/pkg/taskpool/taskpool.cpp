#include "pkg/taskpool/taskpool.h"

namespace taskpool {

namespace {
// How long a worker waits briefly; at most one per core does at once.
constexpr auto kSpin = std::chrono::microseconds(200);
// When no running worker has taken a job for this long while jobs wait, the
// running ones are held up (on the database, say): one more worker starts.
constexpr auto kStall = std::chrono::milliseconds(2);
}  // namespace

Pool::Pool(size_t workers, size_t running, size_t bounded)
    : running_limit_(std::max<size_t>(1, running)),
      bounded_limit_(std::max<size_t>(1, bounded)),
      spinners_(std::max(1u, std::thread::hardware_concurrency())) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() { Shutdown(); }

std::deque<Pool::Job>* Pool::Next() {
    // A shutdown runs what is queued without the running limit; the bounded
    // lane keeps its bound.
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
    const bool main = !main_.empty() && underLimit(running_ - runningBounded_);
    const bool bounded = !bounded_.empty() && runningBounded_ < bounded_limit_ && underLimit(running_);
    if (main && bounded) return main_.front().seq < bounded_.front().seq ? &main_ : &bounded_;
    if (main) return &main_;
    if (bounded) return &bounded_;
    return nullptr;
}

size_t Pool::Waiting() const {
    const size_t room = bounded_limit_ - std::min(runningBounded_, bounded_limit_);
    return main_.size() + std::min(bounded_.size(), room);
}

void Pool::Post(std::function<void()> job, Lane lane) {
    bool wake;
    {
        std::lock_guard<std::mutex> lk(mu_);
        (lane == Lane::Bounded ? bounded_ : main_).push_back({std::move(job), posted_++});
        Recount();
        // Workers waiting briefly take the first jobs (or watch over them);
        // one more is woken for each job beyond them that may start. One that
        // may not start yet, while the running ones are busy, is seen again
        // only by a watcher: a sleeper is woken to watch unless one watches
        // or has been woken to already. A bounded job past its lane's bound
        // is taken by the worker whose bounded job ends.
        wake = sleeping_ > 0 && Waiting() > spinning_.load(std::memory_order_acquire);
        if (wake && !Runnable()) {
            wake = !watching_ && !watcherCalled_;
            watcherCalled_ = watcherCalled_ || wake;
        }
    }
    if (wake) cv_.notify_one();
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
                    // The queue waits on the running workers: one sleeper
                    // looks again when it has not moved for a while.
                    watching_ = true;
                    cv_.wait_until(lk, lastTaken_ + kStall);
                    watching_ = false;
                } else {
                    cv_.wait(lk);
                }
                --sleeping_;
                // Awake, this worker looks at the queue itself: it takes a
                // job or, when one waits, watches or leaves a watcher.
                watcherCalled_ = false;
            }
        }
        // Shut down with nothing left that this worker may take: what is
        // left of the bounded lane goes to the workers that run its jobs.
        std::deque<Job>* queue = Next();
        if (queue == nullptr) return;
        const bool bounded = queue == &bounded_;
        std::function<void()> fn = std::move(queue->front().fn);
        queue->pop_front();
        lastTaken_ = Clock::now();
        ++running_;
        if (bounded) ++runningBounded_;
        Recount();
        // Jobs left waiting need a sleeper to watch over them.
        const bool watch = Waiting() > 0 && sleeping_ > 0 && !watching_;
        lk.unlock();
        if (watch) cv_.notify_one();
        fn();
        fn = nullptr;  // what the job held goes before the next wait
        lk.lock();
        --running_;
        if (bounded) {
            --runningBounded_;
            Recount();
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
