/*
 * Routes every cache call to Redis or to the in-process cache, chosen by a flag that Init sets;
 * record calls build a "kind:id" key and go through the raw-key functions. Init must run before
 * any other call, and Close closes whichever back end that flag names.
 */
#include "dao/cache/cache.h"

#include <atomic>
#include <chrono>

#include "dao/localCache/localCache.h"
#include "dao/redis/redis.h"
#include "setting/setting.h"

namespace cache {

namespace {

// Written once by Init before the server starts; only read afterwards.
std::atomic<bool> g_useRedis{false};

constexpr std::chrono::seconds kLife{kLifeSeconds};

std::string RecordKey(const pub::DocType& docType, int32_t id) {
    std::string key;
    // Room for the kind, the colon and an int32 of up to 11 characters such as "-2147483648"; kind
    // "wo" with id 42 gives "wo:42".
    key.reserve(docType.size() + 12);
    key += docType;
    key += ':';
    key += std::to_string(id);
    return key;
}

}  // namespace

std::string Init(bool enabled) {
    // The flag is stored before the back end is set up, whatever that set-up returns.
    g_useRedis.store(enabled);
    if (enabled) {
        const auto& section = setting::Conf.RedisConfig;
        // A missing Redis section is an error, with no fall back to the local cache.
        if (!section) return "redis section is missing";
        return redis::Init(*section);
    }
    return localCache::Init(kLife);
}

void Close() {
    if (g_useRedis.load()) {
        redis::Close();
    } else {
        localCache::Close();
    }
}

std::string SetOther(const std::string& key, std::string_view v) {
    if (g_useRedis.load(std::memory_order_relaxed)) return redis::Set(key, v, kLife);
    return localCache::Set(key, v);
}

std::string GetOther(const std::string& key, int32_t& exist, std::string& v) {
    if (g_useRedis.load(std::memory_order_relaxed)) return redis::Get(key, exist, v);
    return localCache::Get(key, exist, v);
}

std::string DelOther(const std::string& key) {
    if (g_useRedis.load(std::memory_order_relaxed)) return redis::Del(key);
    return localCache::Del(key);
}

std::string Set(const pub::DocType& docType, int32_t id, std::string_view v) {
    return SetOther(RecordKey(docType, id), v);
}

std::string Get(const pub::DocType& docType, int32_t id, int32_t& exist, std::string& v) {
    return GetOther(RecordKey(docType, id), exist, v);
}

std::string ReadMany(const pub::DocType& docType, const std::vector<int32_t>& ids, const ReadFn& fn) {
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    // Keys follow ids, so fn's index i names ids[i].
    for (int32_t id : ids) keys.push_back(RecordKey(docType, id));
    if (g_useRedis.load(std::memory_order_relaxed)) return redis::ReadMany(keys, fn);
    return localCache::ReadMany(keys, fn);
}

std::string Del(const pub::DocType& docType, int32_t id) {
    return DelOther(RecordKey(docType, id));
}

}  // namespace cache
