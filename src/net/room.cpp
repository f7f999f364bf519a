#include "net/room.h"

#include <algorithm>

namespace net {

std::shared_ptr<Room> Room::Make(int64_t capacity, int64_t share) {
    if (share <= 0 || share > capacity) share = capacity;
    return std::shared_ptr<Room>(new Room(capacity, share, std::max(capacity / 2, share)));
}

std::unique_ptr<Room::Claim> Room::Take(Holder holder, int64_t n, Refusal& refusal) {
    std::unique_ptr<Claim> c(new Claim(shared_from_this(), std::move(holder)));
    if (n > 0 && !c->Grow(n, refusal)) return nullptr;
    refusal = Refusal::None;
    return c;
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
    if (mine + n <= share_ && used_ + n <= capacity_ && (user || usedOpen_ + n <= open_)) {
        used_ += n;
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

void Room::Give(const Holder& h, int64_t n) {
    if (n == 0) return;
    std::lock_guard<std::mutex> lk(mu_);
    used_ -= n;
    if (h.user == 0) usedOpen_ -= n;
    if (!h.address.empty())
        if (auto it = byAddress_.find(h.address); it != byAddress_.end() && (it->second -= n) <= 0) byAddress_.erase(it);
    if (h.user != 0)
        if (auto it = byUser_.find(h.user); it != byUser_.end() && (it->second -= n) <= 0) byUser_.erase(it);
}

Room::Claim::~Claim() { room_->Give(holder_, size_); }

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
