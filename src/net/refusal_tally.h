#pragma once
// Newcomers refused at accept over one stretch of the log (a minute), by
// address, in bounded memory: a flood from many addresses (each IPv6 /64
// an address of its own) costs no more than a few. A bounded number of
// addresses are told apart, each with its own count; an address that comes
// when they are all taken takes the entry of the one refused least (of
// those refused as little, the one told apart longest), so that addresses
// refused once each pass through while one refused again and again stays.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace net {

class RefusalTally {
public:
    explicit RefusalTally(size_t addresses = 64);

    // A newcomer of `address` refused: answered 503, else closed unread.
    void Add(const std::string& address, bool answered);

    struct Summary {
        std::string address;  // the address refused most
        int64_t refused = 0;  // how often, since it was told apart
        // Addresses refused: exact up to the addresses told apart, past
        // them at most this many (an address that left and came back
        // counts again).
        int64_t addresses = 0;
        int64_t answered = 0;  // with 503
        int64_t unread = 0;    // closed at accept, unread
    };
    bool Empty() const { return answered_ + unread_ == 0; }
    // What was counted since the last Take, and a fresh start.
    Summary Take();
    // Addresses told apart now (for the bound).
    size_t Tracked() const { return entries_.size(); }

private:
    struct Entry {
        std::string address;
        int64_t count = 0;  // its refusals since it was told apart
        int64_t since = 0;  // when it was told apart: the order of arrival
    };
    const size_t most_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;  // address -> entries_
    int64_t addresses_ = 0;  // told apart so far: each one's arrival
    int64_t answered_ = 0, unread_ = 0;
};

}  // namespace net
