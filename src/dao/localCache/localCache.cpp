/*
 * Keeps an in-process cache with one life window, split into 64 mutex-guarded shards, each a hash
 * map plus a list of its keys in write order. A background thread sweeps expired entries from each
 * list's front every second; Get and Del treat an expired entry as absent. The free functions
 * reach the current Cache through a shared_ptr copied under a mutex, so Init or Close can swap it
 * while calls still hold the old one.
 */
#include "dao/localCache/localCache.h"

#include <array>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "logger/logger.h"

namespace localCache {

namespace {

constexpr size_t kShards = 64;  // power of two: the shard is the hash's low bits

}  // namespace

struct Cache::Impl {
    // Each shard keeps its keys in write order as well, so that the sweep
    // looks only at the oldest entries instead of walking the whole map.
    // Rehashing keeps the map's nodes in place, so the list may point at keys.
    struct Entry {
        std::string value;
        Clock::time_point written;
        // Lets Set move and Erase remove the key's list node without a search.
        std::list<const std::string*>::iterator pos;
    };
    struct Shard {
        std::mutex mu;
        std::unordered_map<std::string, Entry> map;
        std::list<const std::string*> order;  // oldest write first
    };

    std::chrono::nanoseconds life;
    NowFn now;
    std::array<Shard, kShards> shards;

    std::mutex stopMu;
    std::condition_variable stopCv;
    bool stopping = false;
    std::thread sweeper;

    Shard& ShardOf(const std::string& key) { return shards[std::hash<std::string>{}(key) & (kShards - 1)]; }
    // With a life of 7200 s, an entry written at t is expired from t+7200 s on, that instant
    // included.
    bool Expired(const Entry& e, Clock::time_point t) const { return t - e.written >= life; }

    // The list node goes first; it holds a pointer to the map's key, which dies with the map node.
    void Erase(Shard& s, std::unordered_map<std::string, Entry>::iterator it) {
        s.order.erase(it->second.pos);
        s.map.erase(it);
    }
};

Cache::Cache(std::chrono::nanoseconds life, NowFn now) : impl_(std::make_unique<Impl>()) {
    impl_->life = life;
    impl_->now = now ? std::move(now) : NowFn([] { return Clock::now(); });
    // The thread holds raw pointers to this and Impl, so it must be joined before either goes; the
    // destructor does that through Stop.
    impl_->sweeper = std::thread([impl = impl_.get(), this] {
        std::unique_lock<std::mutex> lk(impl->stopMu);
        // wait_for returns true once stopping is set, ending the loop; otherwise it times out each
        // second and the sweep runs with stopMu released.
        while (!impl->stopCv.wait_for(lk, std::chrono::seconds(1), [impl] { return impl->stopping; })) {
            lk.unlock();
            Sweep();
            lk.lock();
        }
    });
}

Cache::~Cache() { Stop(); }

void Cache::Stop() {
    {
        std::lock_guard<std::mutex> lk(impl_->stopMu);
        impl_->stopping = true;
    }
    impl_->stopCv.notify_all();
    if (impl_->sweeper.joinable()) impl_->sweeper.join();
}

void Cache::Set(const std::string& key, std::string_view v) {
    auto& s = impl_->ShardOf(key);
    std::lock_guard<std::mutex> lk(s.mu);
    // Read the time under the lock so that each shard's order is write order.
    auto t = impl_->now();
    auto [it, inserted] = s.map.try_emplace(key);
    it->second.value.assign(v.data(), v.size());
    it->second.written = t;
    if (inserted) {
        it->second.pos = s.order.insert(s.order.end(), &it->first);
    } else {
        // A rewrite moves the key to the back: order [a,b,c] after Set(a) is [b,c,a], so the front
        // stays the oldest write.
        s.order.splice(s.order.end(), s.order, it->second.pos);
    }
}

bool Cache::Get(const std::string& key, std::string& v) {
    auto& s = impl_->ShardOf(key);
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    if (impl_->Expired(it->second, impl_->now())) {
        impl_->Erase(s, it);
        return false;
    }
    v.assign(it->second.value);
    return true;
}

void Cache::ReadMany(const std::vector<std::string>& keys, const ReadFn& fn) {
    const auto t = impl_->now();
    for (size_t i = 0; i < keys.size(); ++i) {
        auto& s = impl_->ShardOf(keys[i]);
        std::unique_lock<std::mutex> lk(s.mu);
        auto it = s.map.find(keys[i]);
        // An expired entry is left to the sweep: this read only reports it missing.
        if (it == s.map.end() || impl_->Expired(it->second, t)) {
            lk.unlock();
            fn(i, nullptr);
            continue;
        }
        // The shard stays locked while fn reads v; lk releases it when this iteration ends.
        const std::string_view v = it->second.value;
        fn(i, &v);
    }
}

bool Cache::Del(const std::string& key) {
    auto& s = impl_->ShardOf(key);
    std::lock_guard<std::mutex> lk(s.mu);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    // An expired entry is still removed but reported as not found.
    bool expired = impl_->Expired(it->second, impl_->now());
    impl_->Erase(s, it);
    return !expired;
}

// Counts unswept expired entries too, and locks one shard at a time, so the total is not one
// instant's.
size_t Cache::Len() {
    size_t n = 0;
    for (auto& s : impl_->shards) {
        std::lock_guard<std::mutex> lk(s.mu);
        n += s.map.size();
    }
    return n;
}

void Cache::Sweep() {
    for (auto& s : impl_->shards) {
        std::lock_guard<std::mutex> lk(s.mu);
        auto t = impl_->now();
        while (!s.order.empty()) {
            auto it = s.map.find(*s.order.front());
            // The first live entry ends the walk, since every entry behind it was written later.
            if (!impl_->Expired(it->second, t)) break;
            impl_->Erase(s, it);
        }
    }
}

namespace {

std::mutex g_mu;
std::shared_ptr<Cache> g_cache;

std::shared_ptr<Cache> Current() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_cache;
}

const char* kNotInitialised = "local cache is not initialised";

}  // namespace

std::string Init(std::chrono::nanoseconds life, NowFn now) {
    if (life.count() <= 0) return "local cache: life window must be positive";
    auto c = std::make_shared<Cache>(life, std::move(now));
    std::shared_ptr<Cache> old;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        old = std::move(g_cache);
        g_cache = std::move(c);
    }
    // The old cache is stopped outside g_mu, so joining its sweeper holds up no caller; it is
    // freed when the last copy is dropped.
    if (old) old->Stop();
    logger::Info("localCache init success...");
    return "";
}

void Close() {
    std::shared_ptr<Cache> old;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        old = std::move(g_cache);
    }
    if (old) old->Stop();
}

std::string Set(const std::string& key, std::string_view v) {
    auto c = Current();
    if (!c) {
        logger::Error(key + " Set LocalCache.setOther falied: ", {logger::Err(kNotInitialised)});
        return kNotInitialised;
    }
    c->Set(key, v);
    return "";
}

std::string Get(const std::string& key, int32_t& exist, std::string& v) {
    // The outputs are reset first, so any error reads as not found.
    exist = 0;
    v.clear();
    auto c = Current();
    if (!c) {
        logger::Error(key + " Get LocalCache.get falied: ", {logger::Err(kNotInitialised)});
        return kNotInitialised;
    }
    if (c->Get(key, v)) exist = 1;
    return "";
}

std::string ReadMany(const std::vector<std::string>& keys, const ReadFn& fn) {
    auto c = Current();
    if (!c) {
        logger::Error("ReadMany LocalCache.get falied: ", {logger::Err(kNotInitialised)});
        // fn still sees every index, as absent, as the facade's ReadFn contract expects.
        for (size_t i = 0; i < keys.size(); ++i) fn(i, nullptr);
        return kNotInitialised;
    }
    c->ReadMany(keys, fn);
    return "";
}

std::string Del(const std::string& key) {
    auto c = Current();
    std::string err = kNotInitialised;
    if (c) {
        if (c->Del(key)) return "";
        // A missing or expired key is logged as an error and returns kNotFound.
        err = kNotFound;
    }
    logger::Error(key + " Del localCache.DelOther failed: ", {logger::Err(err)});
    return err;
}

size_t Len() {
    auto c = Current();
    return c ? c->Len() : 0;
}

}  // namespace localCache
