#include "net/places.h"

namespace net {

namespace {

// Addresses of one rank looked at, at most, for the one whose connection
// has waited longest: past a few, any of them will do.
constexpr size_t kLook = 64;

using WaitList = Places::Address::WaitList;

// The thread of `a`'s connection that has waited longest (of those being
// served alone when `servedOnly`), and since when (0: none such waits).
std::pair<size_t, int64_t> LongestWaiting(const Places::Address& a, size_t threads, bool servedOnly) {
    std::pair<size_t, int64_t> best{0, 0};
    const auto look = [&](const WaitList& list, size_t t) {
        const int64_t since = list.since.load(std::memory_order_relaxed);
        if (since != 0 && (best.second == 0 || since < best.second)) best = {t, since};
    };
    for (size_t t = 0; t < threads; ++t) {
        look(a.waiting[t].served, t);
        if (!servedOnly) look(a.waiting[t].refused, t);
    }
    return best;
}

WaitList& ListOf(Places::Waiter& w, Places::Address& a, size_t thread) {
    return w.refused ? a.waiting[thread].refused : a.waiting[thread].served;
}

}  // namespace

Places::Places(size_t threads, size_t perAddress)
    : threads_(threads), perAddress_(perAddress), waitingOn_(new Counter[threads]) {}

Places::Admission Places::Admit(const std::string& key, bool limited, bool placedInAll) {
    Admission out;
    bool over = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto& a = byKey_[key];
        if (!a) a = std::make_shared<Address>(key, threads_);
        // Newcomers refused at the limit are on their way out: they neither
        // hold the address at its limit nor give it a place to take.
        over = limited && a->places - a->refused >= perAddress_;
        if (a->places > 0) byPlaces_.erase({a->places, a.get()});
        ++a->places;
        byPlaces_.insert({a->places, a.get()});
        out.address = a;
        if (over) {
            out.victim = ChooseInAddress(a);
            // Refused with 503 from a place in all of its own; counted so
            // at once, so that no newcomer after it counts it as served.
            if (!out.victim && placedInAll) ++a->refused;
        }
    }
    if (!over && !placedInAll) out.victim = ChooseAtLimitInAll();
    if (out.victim) {
        out.outcome = Outcome::TakePlace;
    } else if (over && placedInAll) {
        out.outcome = Outcome::Answer503;
    } else if (over || !placedInAll) {
        out.outcome = Outcome::CloseUnread;
        Release(out.address);
        out.address.reset();
    }
    return out;
}

void Places::Refused(const std::shared_ptr<Address>& a) {
    std::lock_guard<std::mutex> lk(mu_);
    ++a->refused;
}

void Places::Release(const std::shared_ptr<Address>& a, bool refused) {
    std::lock_guard<std::mutex> lk(mu_);
    if (refused) --a->refused;
    byPlaces_.erase({a->places, a.get()});
    if (--a->places > 0) return (void)byPlaces_.insert({a->places, a.get()});
    // Gone from the table; those still holding it (a place being taken)
    // find no connection of it waiting.
    if (auto it = byKey_.find(a->key); it != byKey_.end() && it->second == a) byKey_.erase(it);
}

void Places::Join(Waiter& w, Address& a, size_t thread, int64_t now) {
    if (w.linked) return;
    WaitList& list = ListOf(w, a, thread);
    w.linked = true;
    w.since = now;
    w.prev = list.last;
    w.next = nullptr;
    (list.last ? list.last->next : list.first) = &w;
    list.last = &w;
    if (w.prev == nullptr) list.since.store(now, std::memory_order_relaxed);
    waitingOn_[thread].n.fetch_add(1, std::memory_order_relaxed);
}

void Places::Leave(Waiter& w, Address& a, size_t thread) {
    if (!w.linked) return;
    WaitList& list = ListOf(w, a, thread);
    w.linked = false;
    (w.prev ? w.prev->next : list.first) = w.next;
    (w.next ? w.next->prev : list.last) = w.prev;
    w.prev = w.next = nullptr;
    list.since.store(list.first ? list.first->since : 0, std::memory_order_relaxed);
    waitingOn_[thread].n.fetch_sub(1, std::memory_order_relaxed);
}

Places::Waiter* Places::GiverOfPlace(Address& a, size_t thread, bool servedOnly) {
    Waiter* served = a.waiting[thread].served.first;
    Waiter* refused = servedOnly ? nullptr : a.waiting[thread].refused.first;
    if (!served || !refused) return served ? served : refused;
    return refused->since < served->since ? refused : served;
}

std::optional<Places::Victim> Places::ChooseAtLimitInAll() const {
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
        const auto [t, since] = LongestWaiting(*a, threads_, false);
        if (since != 0 && (!best || since < bestSince)) best = a, bestThread = t, bestSince = since;
    }
    if (!best) return std::nullopt;
    return Victim{byKey_.at(best->key), bestThread, false};
}

std::optional<Places::Victim> Places::ChooseInAddress(const std::shared_ptr<Address>& a) const {
    const auto [t, since] = LongestWaiting(*a, threads_, true);
    if (since == 0) return std::nullopt;
    return Victim{a, t, true};
}

}  // namespace net
