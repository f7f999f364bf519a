#include "net/refusal_tally.h"

#include <algorithm>

namespace net {

RefusalTally::RefusalTally(size_t addresses) : most_(std::max<size_t>(1, addresses)) {
    entries_.reserve(most_);
    index_.reserve(most_);
}

void RefusalTally::Add(const std::string& address, bool answered) {
    ++(answered ? answered_ : unread_);
    if (auto it = index_.find(address); it != index_.end()) {
        ++entries_[it->second].count;
        return;
    }
    const int64_t since = ++addresses_;
    if (entries_.size() < most_) {
        index_.emplace(address, entries_.size());
        entries_.push_back({address, 1, since});
        return;
    }
    auto least = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.count != b.count ? a.count < b.count : a.since < b.since;
    });
    index_.erase(least->address);
    index_.emplace(address, static_cast<size_t>(least - entries_.begin()));
    *least = {address, 1, since};
}

RefusalTally::Summary RefusalTally::Take() {
    Summary s;
    for (const Entry& e : entries_)
        if (e.count > s.refused) s.address = e.address, s.refused = e.count;
    s.addresses = addresses_;
    s.answered = answered_;
    s.unread = unread_;
    entries_.clear();
    index_.clear();
    addresses_ = answered_ = unread_ = 0;
    return s;
}

}  // namespace net
