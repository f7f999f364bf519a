#include "net/room.h"

#include <algorithm>

namespace net {

namespace {

// A claim takes back at most this many others for one step of its growth,
// one at a time: far more than a step needs unless the room is filled with
// claims of a few bytes each, when the step is refused instead.
constexpr int kMostTakenBack = 1024;

}  // namespace

std::shared_ptr<Room> Room::Make(int64_t capacity, int64_t share, int64_t modest, int64_t kept) {
    if (share <= 0 || share > capacity) share = capacity;
    if (modest <= 0) kept = 0;
    kept = std::clamp<int64_t>(kept, 0, capacity);
    return std::shared_ptr<Room>(new Room(capacity, share, std::max(capacity / 2, share), modest, kept));
}

Room::Claim::Claim(std::shared_ptr<Room> room, Holder holder)
    : room_(std::move(room)), holder_(std::move(holder)), client_(holder_.Client()) {}

std::unique_ptr<Room::Claim> Room::Take(Holder holder, int64_t n, Refusal& refusal) {
    std::unique_ptr<Claim> c(new Claim(shared_from_this(), std::move(holder)));
    if (n > 0 && !c->Grow(n, refusal)) return nullptr;
    refusal = Refusal::None;
    return c;
}

std::unique_ptr<Room::Claim> Room::Declare(Holder holder, int64_t declared, Refusal& refusal) {
    if (declared > share_) {
        refusal = Refusal::TooLarge;
        return nullptr;
    }
    std::unique_ptr<Claim> c(new Claim(shared_from_this(), std::move(holder)));
    refusal = Refusal::None;
    if (declared <= 0) return c;
    {
        const Holder& h = c->holder_;
        std::lock_guard<std::mutex> lk(mu_);
        const auto addr = h.address.empty() ? byAddress_.end() : byAddress_.find(h.address);
        const auto user = h.user == 0 ? byUser_.end() : byUser_.find(h.user);
        const int64_t mine =
            std::max(addr != byAddress_.end() ? addr->second : 0, user != byUser_.end() ? user->second : 0);
        const auto promised = h.user == 0 ? byUserDeclared_.end() : byUserDeclared_.find(h.user);
        // Where the room is short as it stands, what others hold beyond
        // their fair part can be taken back as the bytes arrive.
        const int64_t large = Large(0, declared);
        int64_t fair = 0;
        const bool fits =
            mine + declared <= share_ &&
            (used_ + declared <= capacity_ || Fair(*c, Bound::Capacity, declared, fair)) &&
            (h.user != 0 || usedOpen_ + declared <= open_ || Fair(*c, Bound::Open, declared, fair)) &&
            (large == 0 || usedLarge_ + large <= large_ || Fair(*c, Bound::Large, large, fair));
        if (!fits || (promised != byUserDeclared_.end() && promised->second + declared > share_)) {
            refusal = Refusal::Full;
        } else if (h.user != 0) {
            byUserDeclared_[h.user] += declared;
            c->declared_ = declared;
        }
    }
    // The claim goes outside the lock: giving back takes it.
    if (refusal != Refusal::None) return nullptr;
    return c;
}

Room::Bound Room::Short(bool user, int64_t mine, int64_t n, int64_t large) const {
    if (mine + n > share_) return Bound::Share;
    if (used_ + n > capacity_) return Bound::Capacity;
    if (!user && usedOpen_ + n > open_) return Bound::Open;
    if (large > 0 && usedLarge_ + large > large_) return Bound::Large;
    return Bound::None;
}

bool Room::Fair(const Claim& c, Bound b, int64_t n, int64_t& fair) const {
    const int64_t limit = b == Bound::Capacity ? capacity_ : b == Bound::Open ? open_ : large_;
    // Beside the users, clients without a user hold their part together,
    // as one: however many addresses they come from, a user's fair part
    // stays as it is.
    const bool grouped = b != Bound::Open;
    int64_t parties = 0, group = 0, mine = 0;
    for (const auto& [key, k] : clients_) {
        const int64_t v = Of(b, k.open, k.held, k.large);
        if (v <= 0) continue;
        if (grouped && k.open) {
            group += v;
            continue;
        }
        ++parties;
        if (key == c.client_) mine = v;
    }
    if (group > 0) ++parties;
    if (grouped && c.holder_.user == 0) mine = group;
    if (mine == 0) ++parties;  // the claimant, about to hold some
    fair = limit / parties;
    return mine + n <= fair;
}

bool Room::TakeBack(const Claim& c, Bound b, int64_t n, std::vector<std::function<void()>>& calls) {
    int64_t fair = 0;
    if (!Fair(c, b, n, fair)) return false;
    const bool grouped = b != Bound::Open;
    // Those beyond their fair part, the most first (nullptr: the clients
    // without a user together).
    std::vector<std::pair<int64_t, Client*>> over;
    int64_t group = 0;
    for (auto& [key, k] : clients_) {
        const int64_t v = Of(b, k.open, k.held, k.large);
        if (v <= 0) continue;
        if (grouped && k.open) group += v;
        else if (v > fair && key != c.client_) over.emplace_back(v, &k);
    }
    if (grouped && c.holder_.user != 0 && group > fair) over.emplace_back(group, nullptr);
    std::sort(over.begin(), over.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    const auto now = Claim::Clock::now();
    // Bytes a second since it began, compared without dividing.
    const auto slower = [&](const Claim* x, const Claim* y) {
        const auto age = [&](const Claim* c) { return static_cast<double>((now - c->since_).count()) + 1; };
        const auto bytes = [](const Claim* c) {
            return static_cast<double>(c->arrived_.load(std::memory_order_relaxed));
        };
        return bytes(x) * age(y) < bytes(y) * age(x);
    };
    for (const auto& [v, k] : over) {
        Claim* slowest = nullptr;
        const auto look = [&](const Client& owner) {
            for (Claim* x : owner.arriving) {
                const int64_t s = x->Size();
                if (Of(b, owner.open, s, Large(0, s)) > 0 && (!slowest || slower(x, slowest))) slowest = x;
            }
        };
        if (k) {
            look(*k);
        } else {
            for (const auto& [key, other] : clients_)
                if (other.open) look(other);
        }
        if (!slowest) continue;
        Claim& x = *slowest;
        x.takenBack_ = true;
        x.watched_ = false;
        calls.push_back(std::move(x.onTakenBack_));
        if (auto it = clients_.find(x.client_); it != clients_.end()) it->second.arriving.erase(&x);
        Drop(x, x.Size());
        x.size_.store(0, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool Room::Add(Claim& c, int64_t need, int64_t ahead, Refusal& refusal) {
    std::vector<std::function<void()>> calls;
    bool added = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        const Holder& h = c.holder_;
        const int64_t held = c.Size();
        refusal = Refusal::Full;
        // One body larger than a share can never be taken, whatever the
        // others give back.
        if (!c.takenBack_ && held + need > share_) refusal = Refusal::TooLarge;
        for (int round = 0; !c.takenBack_ && refusal == Refusal::Full; ++round) {
            // Looked up each round: what was taken back may have gone.
            int64_t* addr = h.address.empty() ? nullptr : &byAddress_[h.address];
            int64_t* user = h.user == 0 ? nullptr : &byUser_[h.user];
            Client& k = clients_[c.client_];
            k.open = h.user == 0;
            const int64_t mine = std::max(addr ? *addr : 0, user ? *user : 0);
            int64_t n = need + ahead;
            Bound b = Bound::None;
            if (ahead <= 0 || held + n > share_ || !Within(user != nullptr, mine, n, Large(held, n))) {
                n = need;
                b = Short(user != nullptr, mine, n, Large(held, n));
            }
            if (b == Bound::None) {
                const int64_t large = Large(held, n);
                used_ += n;
                usedLarge_ += large;
                if (addr) *addr += n;
                if (user) *user += n;
                else usedOpen_ += n;
                k.held += n;
                k.large += large;
                c.size_.store(held + n, std::memory_order_relaxed);
                refusal = Refusal::None;
                added = true;
                break;
            }
            // Past its own share, a client waits for its own bodies; a bound
            // shared by many is made room in from who holds too much of it.
            if (b == Bound::Share || round == kMostTakenBack ||
                !TakeBack(c, b, b == Bound::Large ? Large(held, need) : need, calls))
                break;
        }
        if (!added) {
            if (!h.address.empty())
                if (auto it = byAddress_.find(h.address); it != byAddress_.end() && it->second == 0)
                    byAddress_.erase(it);
            if (h.user != 0)
                if (auto it = byUser_.find(h.user); it != byUser_.end() && it->second == 0) byUser_.erase(it);
            Forget(c.client_);
        }
    }
    // Each posts to its connection's thread; none may run under the lock.
    for (auto& call : calls)
        if (call) call();
    return added;
}

int64_t Room::Held(int32_t user) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = byUser_.find(user);
    return it == byUser_.end() ? 0 : it->second;
}

void Room::Drop(const Claim& c, int64_t n) {
    if (n == 0) return;
    const Holder& h = c.holder_;
    used_ -= n;
    usedLarge_ -= Large(0, n);
    if (h.user == 0) usedOpen_ -= n;
    if (!h.address.empty())
        if (auto it = byAddress_.find(h.address); it != byAddress_.end() && (it->second -= n) <= 0) byAddress_.erase(it);
    if (h.user != 0)
        if (auto it = byUser_.find(h.user); it != byUser_.end() && (it->second -= n) <= 0) byUser_.erase(it);
    if (auto it = clients_.find(c.client_); it != clients_.end()) {
        it->second.held -= n;
        it->second.large -= Large(0, n);
        Forget(c.client_);
    }
}

void Room::Forget(const std::string& client) {
    if (auto it = clients_.find(client);
        it != clients_.end() && it->second.held <= 0 && it->second.arriving.empty())
        clients_.erase(it);
}

Room::Claim::~Claim() {
    Room& r = *room_;
    std::lock_guard<std::mutex> lk(r.mu_);
    if (declared_ > 0)
        if (auto it = r.byUserDeclared_.find(holder_.user);
            it != r.byUserDeclared_.end() && (it->second -= declared_) <= 0)
            r.byUserDeclared_.erase(it);
    if (watched_)
        if (auto it = r.clients_.find(client_); it != r.clients_.end()) it->second.arriving.erase(this);
    r.Drop(*this, Size());
    r.Forget(client_);
}

bool Room::Claim::Grow(int64_t need, Refusal& refusal, int64_t ahead) {
    return room_->Add(*this, need, ahead, refusal);
}

void Room::Claim::Watch(std::function<void()> takenBack) {
    Room& r = *room_;
    std::lock_guard<std::mutex> lk(r.mu_);
    if (takenBack_ || watched_) return;
    watched_ = true;
    since_ = Clock::now();
    onTakenBack_ = std::move(takenBack);
    Client& k = r.clients_[client_];
    k.open = holder_.user == 0;
    k.arriving.insert(this);
}

bool Room::Claim::Settle() {
    Room& r = *room_;
    std::lock_guard<std::mutex> lk(r.mu_);
    if (takenBack_) return false;
    if (watched_) {
        watched_ = false;
        onTakenBack_ = nullptr;
        if (auto it = r.clients_.find(client_); it != r.clients_.end()) it->second.arriving.erase(this);
        r.Forget(client_);
    }
    return true;
}

}  // namespace net
