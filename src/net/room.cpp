#include "net/room.h"

#include <algorithm>
#include <utility>

#include "net/room_take_back.h"

namespace net {

std::shared_ptr<Room> Room::Make(int64_t capacity, int64_t share, int64_t modest, int64_t kept) {
    if (share <= 0 || share > capacity) share = capacity;
    if (modest <= 0) kept = 0;
    kept = std::clamp<int64_t>(kept, 0, capacity);
    RoomBounds bounds;
    bounds.capacity = capacity;
    bounds.share = share;
    bounds.openPart = std::max(capacity / 2, share);
    bounds.modestClaim = std::max<int64_t>(modest, 0);
    bounds.largePart = capacity - kept;
    return std::shared_ptr<Room>(new Room(bounds));
}

std::unique_ptr<Room::Claim> Room::Take(Holder holder, int64_t n, Refusal& refusal) {
    std::unique_ptr<Claim> c(new Claim(shared_from_this(), std::move(holder)));
    if (n > 0 && !c->Grow(n, refusal)) return nullptr;
    refusal = Refusal::None;
    return c;
}

std::unique_ptr<Room::Claim> Room::Declare(Holder holder, int64_t declared, Refusal& refusal) {
    const int64_t share = Share();
    if (declared > share) {
        refusal = Refusal::TooLarge;
        return nullptr;
    }
    std::unique_ptr<Claim> c(new Claim(shared_from_this(), std::move(holder)));
    refusal = Refusal::None;
    if (declared <= 0) return c;
    {
        std::lock_guard<std::mutex> lk(mu_);
        bool fits = counts_.HeldAgainstShare(c->holder) + declared <= share &&
                    (c->Open() || counts_.DeclaredByUser(c->holder.user) + declared <= share);
        // Where the room is short as it stands, what others hold beyond
        // their fair part can be taken back as the bytes arrive.
        const TakeBackPlanner planner(counts_);
        for (const Bound b : kSharedBounds)
            if (fits && counts_.Exceeds(b, *c, declared))
                fits = planner.WithinFairPart(*c, b, counts_.GrowthCountedIn(b, *c, declared));
        if (fits) counts_.Declare(*c, declared);
        else refusal = Refusal::Full;
    }
    // The claim goes outside the lock: giving back takes it.
    if (refusal != Refusal::None) return nullptr;
    return c;
}

bool Room::Add(Claim& c, int64_t need, int64_t ahead, Refusal& refusal) {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (c.takenBack_) {
            refusal = Refusal::Full;
            return false;
        }
        // One body larger than a share can never be taken, whatever the
        // others give back.
        if (c.Size() + need > counts_.Bounds().share) {
            refusal = Refusal::TooLarge;
            return false;
        }
        const auto plan = TakeBackPlanner(counts_).ClaimsToTakeBack(c, need, std::chrono::steady_clock::now());
        if (!plan) {
            refusal = Refusal::Full;
            return false;
        }
        for (ClaimCounts* taken : *plan) TakeBack(static_cast<Claim&>(*taken), calls);
        // Room ahead of what it needs when that fits too (the claim itself
        // within a share, as a holder of no address or user counts nothing
        // against one); the plan made room for what it needs.
        const bool withAhead = ahead > 0 && c.Size() + need + ahead <= counts_.Bounds().share &&
                               counts_.FirstBoundExceeded(c, need + ahead) == Bound::None;
        counts_.Add(c, withAhead ? need + ahead : need);
        refusal = Refusal::None;
    }
    // Each posts to its connection's thread; none may run under the lock.
    for (auto& call : calls)
        if (call) call();
    return true;
}

void Room::TakeBack(Claim& c, std::vector<std::function<void()>>& calls) {
    c.takenBack_ = true;
    c.watched_ = false;
    calls.push_back(std::move(c.onTakenBack_));
    counts_.StopArriving(c);
    counts_.DropAll(c);
}

int64_t Room::Held(int32_t user) const {
    std::lock_guard<std::mutex> lk(mu_);
    return counts_.HeldByUser(user);
}

Room::Claim::~Claim() {
    Room& r = *room_;
    std::lock_guard<std::mutex> lk(r.mu_);
    r.counts_.DropDeclared(*this);
    if (watched_) r.counts_.StopArriving(*this);
    r.counts_.DropAll(*this);
}

bool Room::Claim::Grow(int64_t need, Refusal& refusal, int64_t ahead) {
    return room_->Add(*this, need, ahead, refusal);
}

void Room::Claim::Watch(std::function<void()> takenBack) {
    Room& r = *room_;
    std::lock_guard<std::mutex> lk(r.mu_);
    if (takenBack_ || watched_) return;
    watched_ = true;
    onTakenBack_ = std::move(takenBack);
    r.counts_.StartArriving(*this, std::chrono::steady_clock::now());
}

bool Room::Claim::Settle() {
    Room& r = *room_;
    std::lock_guard<std::mutex> lk(r.mu_);
    if (takenBack_) return false;
    if (watched_) {
        watched_ = false;
        onTakenBack_ = nullptr;
        r.counts_.StopArriving(*this);
    }
    return true;
}

}  // namespace net
