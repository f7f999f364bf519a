#include "pkg/taskpool/taskpool.h"

namespace taskpool {

namespace {
// How long a worker waits briefly; at most one per core does at once.
constexpr auto kSpin = std::chrono::microseconds(200);
// When no running worker has taken a job for this long while jobs wait, the
// running ones are held up (on the database, say): one more worker starts.
constexpr auto kStall = std::chrono::milliseconds(2);
}  // namespace

Pool::Pool(size_t workers, size_t running)
    : running_limit_(std::max<size_t>(1, running)), spinners_(std::max(1u, std::thread::hardware_concurrency())) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

Pool::~Pool() { Shutdown(); }

bool Pool::Runnable() const {
    return !jobs_.empty() && (running_ < running_limit_ || Clock::now() - lastTaken_ >= kStall);
}

void Pool::Post(std::function<void()> job) {
    bool wake;
    {
        std::lock_guard<std::mutex> lk(mu_);
        jobs_.push_back(std::move(job));
        queued_.fetch_add(1, std::memory_order_release);
        // Workers waiting briefly take the first jobs (or watch over them);
        // one more is woken for each job beyond them that may start. One that
        // may not start yet, while the running ones are busy, is seen again
        // only by a watcher: a sleeper is woken to watch unless one watches
        // or has been woken to already.
        wake = sleeping_ > 0 && jobs_.size() > spinning_.load(std::memory_order_acquire);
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
            if (jobs_.empty()) {
                lk.unlock();
                AwaitBriefly();
                lk.lock();
            }
            while (!shutdown_ && !Runnable()) {
                ++sleeping_;
                if (!jobs_.empty() && !watching_) {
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
        if (jobs_.empty()) return;  // shut down, nothing left
        std::function<void()> fn = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.fetch_sub(1, std::memory_order_release);
        lastTaken_ = Clock::now();
        ++running_;
        // Jobs left waiting need a sleeper to watch over them.
        const bool watch = !jobs_.empty() && sleeping_ > 0 && !watching_;
        lk.unlock();
        if (watch) cv_.notify_one();
        fn();
        fn = nullptr;  // what the job held goes before the next wait
        lk.lock();
        --running_;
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
