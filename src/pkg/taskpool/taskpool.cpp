#include "pkg/taskpool/taskpool.h"

#include <thread>

namespace taskpool {

ElasticPool::ElasticPool(size_t base, size_t max, std::chrono::seconds idleLife)
    : base_(base), max_(max < base ? base : max), idleLife_(idleLife) {
    std::lock_guard<std::mutex> lk(mu_);
    for (size_t i = 0; i < base_; ++i) Spawn();
}

ElasticPool::~ElasticPool() { shutdown(); }

void ElasticPool::Spawn() {
    ++live_;
    ++idle_;
    std::thread([this] { Work(); }).detach();
}

void ElasticPool::enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && live_ < max_) Spawn();
    cv_.notify_one();
}

void ElasticPool::Work() {
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
        if (jobs_.empty()) {
            if (shutdown_) break;
            bool woke = cv_.wait_for(lk, idleLife_, [this] { return shutdown_ || !jobs_.empty(); });
            if (!woke && live_ > base_) break;
            continue;
        }
        {
            auto fn = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lk.unlock();
            fn();
        }
        lk.lock();
        ++idle_;
    }
    --idle_;
    --live_;
    if (live_ == 0) done_.notify_all();
}

void ElasticPool::shutdown() {
    std::unique_lock<std::mutex> lk(mu_);
    shutdown_ = true;
    cv_.notify_all();
    done_.wait(lk, [this] { return live_ == 0; });
}

size_t ElasticPool::Workers() const {
    std::lock_guard<std::mutex> lk(mu_);
    return live_;
}

}  // namespace taskpool
