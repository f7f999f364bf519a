#pragma once
// Whether a client keeps up: bytes that moved in each of the last seconds
// spent waiting for it. Only the engine's connection code includes this.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace net {

// It keeps up when, over the whole window, the bytes reach the rate, or
// while bytes it took ahead of the rate last (`ahead`: how many seconds of
// the rate they may pay for at most).
class RateMeter {
public:
    void Start(int64_t minRate, std::chrono::seconds window, std::chrono::seconds ahead = {}) {
        minRate_ = minRate;
        buckets_.assign(static_cast<size_t>(std::max<int64_t>(1, window.count())), 0);
        ticks_ = 0;
        current_ = 0;
        credit_ = 0;
        maxCredit_ = std::max<int64_t>(0, minRate) * ahead.count();
    }
    void Add(size_t n) { current_ += static_cast<int64_t>(n); }
    // A second has passed; false when the client fell behind.
    bool Tick() {
        buckets_[ticks_ % buckets_.size()] = current_;
        credit_ = std::clamp<int64_t>(credit_ + current_ - minRate_, 0, maxCredit_);
        current_ = 0;
        if (++ticks_ < buckets_.size()) return true;
        int64_t sum = 0;
        for (int64_t b : buckets_) sum += b;
        return minRate_ <= 0 || sum >= minRate_ * static_cast<int64_t>(buckets_.size()) || credit_ > 0;
    }

private:
    int64_t minRate_ = 0;
    std::vector<int64_t> buckets_;
    size_t ticks_ = 0;
    int64_t current_ = 0;
    int64_t credit_ = 0;  // bytes taken beyond the rate, not yet spent
    int64_t maxCredit_ = 0;
};

}  // namespace net
