#include "net/places.h"

namespace net {

namespace {

// Addresses of one rank looked at, at most, for the one whose connection
// has waited longest: past a few, any of them will do.
constexpr size_t kLook = 64;

// The thread of `a`'s connection that has waited longest, and since when
// (0: none of its connections waits).
std::pair<size_t, int64_t> Longest(const Places::Address& a, size_t threads) {
    std::pair<size_t, int64_t> best{0, 0};
    for (size_t t = 0; t < threads; ++t) {
        const int64_t since = a.waiting[t].since.load(std::memory_order_relaxed);
        if (since != 0 && (best.second == 0 || since < best.second)) best = {t, since};
    }
    return best;
}

}  // namespace

Places::Places(size_t threads, size_t perAddress)
    : threads_(threads), perAddress_(perAddress), waitingOn_(new Counter[threads]) {}

std::shared_ptr<Places::Address> Places::Count(const std::string& key, bool limited, bool& over) {
    std::lock_guard<std::mutex> lk(mu_);
    auto& a = byKey_[key];
    if (!a) a = std::make_shared<Address>(key, threads_);
    over = limited && a->places >= perAddress_;
    if (a->places > 0) byPlaces_.erase({a->places, a.get()});
    ++a->places;
    byPlaces_.insert({a->places, a.get()});
    return a;
}

void Places::Release(const std::shared_ptr<Address>& a) {
    std::lock_guard<std::mutex> lk(mu_);
    byPlaces_.erase({a->places, a.get()});
    if (--a->places > 0) return (void)byPlaces_.insert({a->places, a.get()});
    // Gone from the table; those still holding it (a place being taken)
    // find no connection of it waiting.
    if (auto it = byKey_.find(a->key); it != byKey_.end() && it->second == a) byKey_.erase(it);
}

std::optional<Places::Victim> Places::Choose() const {
    bool any = false;
    for (size_t t = 0; t < threads_ && !any; ++t) any = waitingOn_[t].n.load(std::memory_order_relaxed) > 0;
    if (!any) return std::nullopt;
    std::lock_guard<std::mutex> lk(mu_);
    Address* best = nullptr;
    size_t bestThread = 0;
    int64_t bestSince = 0;
    size_t looked = 0;
    for (const auto& [places, a] : byPlaces_) {
        // Addresses that hold fewer places come only when none of those
        // that hold more has a connection waiting.
        if (best && (places < best->places || ++looked > kLook)) break;
        const auto [t, since] = Longest(*a, threads_);
        if (since != 0 && (!best || since < bestSince)) best = a, bestThread = t, bestSince = since;
    }
    if (!best) return std::nullopt;
    return Victim{byKey_.at(best->key), bestThread};
}

std::optional<Places::Victim> Places::ChooseIn(const std::shared_ptr<Address>& a) const {
    const auto [t, since] = Longest(*a, threads_);
    if (since == 0) return std::nullopt;
    return Victim{a, t};
}

}  // namespace net
