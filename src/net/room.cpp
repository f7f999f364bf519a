#include "net/room.h"

#include <algorithm>

namespace net {

std::shared_ptr<Room> Room::Make(int64_t capacity, int64_t share, int64_t modest, int64_t kept) {
    if (share <= 0 || share > capacity) share = capacity;
    if (modest <= 0) kept = 0;
    kept = std::clamp<int64_t>(kept, 0, capacity);
    return std::shared_ptr<Room>(new Room(capacity, share, std::max(capacity / 2, share), modest, kept));
}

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
        if (!Within(h.user != 0, mine, declared, Large(0, declared)) ||
            (promised != byUserDeclared_.end() && promised->second + declared > share_)) {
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

bool Room::Within(bool user, int64_t mine, int64_t n, int64_t large) const {
    return mine + n <= share_ && used_ + n <= capacity_ && (user || usedOpen_ + n <= open_) &&
           (large == 0 || usedLarge_ + large <= large_);
}

bool Room::Add(const Holder& h, int64_t held, int64_t n, Refusal& refusal) {
    // One body larger than a share can never be taken, whatever the others
    // give back.
    if (held + n > share_) {
        refusal = Refusal::TooLarge;
        return false;
    }
    std::lock_guard<std::mutex> lk(mu_);
    int64_t* addr = h.address.empty() ? nullptr : &byAddress_[h.address];
    int64_t* user = h.user == 0 ? nullptr : &byUser_[h.user];
    const int64_t mine = std::max(addr ? *addr : 0, user ? *user : 0);
    const int64_t large = Large(held, n);
    if (Within(user != nullptr, mine, n, large)) {
        used_ += n;
        usedLarge_ += large;
        if (addr) *addr += n;
        if (user) *user += n;
        else usedOpen_ += n;
        refusal = Refusal::None;
        return true;
    }
    refusal = Refusal::Full;
    if (addr && *addr == 0) byAddress_.erase(h.address);
    if (user && *user == 0) byUser_.erase(h.user);
    return false;
}

int64_t Room::Held(int32_t user) const {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = byUser_.find(user);
    return it == byUser_.end() ? 0 : it->second;
}

void Room::Give(const Holder& h, int64_t n, int64_t declared) {
    if (n == 0 && declared == 0) return;
    std::lock_guard<std::mutex> lk(mu_);
    if (declared > 0)
        if (auto it = byUserDeclared_.find(h.user); it != byUserDeclared_.end() && (it->second -= declared) <= 0)
            byUserDeclared_.erase(it);
    if (n == 0) return;
    used_ -= n;
    usedLarge_ -= Large(0, n);
    if (h.user == 0) usedOpen_ -= n;
    if (!h.address.empty())
        if (auto it = byAddress_.find(h.address); it != byAddress_.end() && (it->second -= n) <= 0) byAddress_.erase(it);
    if (h.user != 0)
        if (auto it = byUser_.find(h.user); it != byUser_.end() && (it->second -= n) <= 0) byUser_.erase(it);
}

Room::Claim::~Claim() { room_->Give(holder_, size_, declared_); }

bool Room::Claim::Grow(int64_t need, Refusal& refusal, int64_t ahead) {
    if (ahead > 0 && room_->Add(holder_, size_, need + ahead, refusal)) {
        size_ += need + ahead;
        return true;
    }
    if (!room_->Add(holder_, size_, need, refusal)) return false;
    size_ += need;
    return true;
}

}  // namespace net
