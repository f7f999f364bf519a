#pragma once
// The descriptors the engine holds, connections and spool files, within
// what the process may open less what the rest of the service needs (the
// database and cache connections, the object store's, the log). Files stop
// short of the end, so that a connection can still be accepted and refused
// when uploads have taken all they may: they are refused at once instead of
// failing half-way, and accepting never waits for them.
#include <algorithm>
#include <atomic>
#include <cstddef>

namespace net {

class Descriptors {
public:
    // `limit`: the descriptors the engine may hold at once. Files leave a
    // quarter of them (64 at least) to connections yet to come.
    explicit Descriptors(size_t limit) : limit_(limit), acceptRoom_(std::max<size_t>(64, limit / 4)) {}

    // A connection: counted, or not when `most` are open (Full) or every
    // descriptor is held (Held, for as long as that lasts).
    enum class Admit { Counted, Full, Held };
    Admit AddConnection(size_t most) {
        if (Add(sockets_, [&](size_t s, size_t f) { return s < most && s + f < limit_; })) return Admit::Counted;
        return sockets_.load(std::memory_order_relaxed) >= most ? Admit::Full : Admit::Held;
    }
    void DropConnection() { sockets_.fetch_sub(1, std::memory_order_relaxed); }
    // A spool file, unless it would leave less than the room for connections.
    bool AddFile() { return Add(files_, [&](size_t s, size_t f) { return s + f + acceptRoom_ < limit_; }); }
    void DropFile() { files_.fetch_sub(1, std::memory_order_relaxed); }

    size_t Connections() const { return sockets_.load(std::memory_order_relaxed); }
    size_t Files() const { return files_.load(std::memory_order_relaxed); }

private:
    // Counts one in `n` when `fits` holds of the counts with it; a race may
    // let a few past the bound, never many.
    template <class Fits>
    bool Add(std::atomic<size_t>& n, Fits fits) {
        const size_t mine = n.fetch_add(1, std::memory_order_relaxed);
        const size_t s = &n == &sockets_ ? mine : sockets_.load(std::memory_order_relaxed);
        const size_t f = &n == &files_ ? mine : files_.load(std::memory_order_relaxed);
        if (fits(s, f)) return true;
        n.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }

    const size_t limit_, acceptRoom_;
    std::atomic<size_t> sockets_{0}, files_{0};
};

}  // namespace net
