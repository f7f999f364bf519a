#pragma once
// The in-process back end of the cache: byte values in a sharded map, each
// entry living a fixed window from its last write, with a sweep once a second
// on a thread of its own that removes what has expired.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace localCache {

using Clock = std::chrono::steady_clock;
// Where the cache reads the time; tests pass a clock they move by hand.
using NowFn = std::function<Clock::time_point()>;
// The reader of many keys: the key's index and its bytes, or null when absent.
using ReadFn = std::function<void(size_t i, const std::string_view* v)>;

// Reported for a key that is not there (a miss for Get, a failure for Del).
inline constexpr const char* kNotFound = "Entry not found";

class Cache {
public:
    // `life` is the window after each write; `now` defaults to the steady clock.
    explicit Cache(std::chrono::nanoseconds life, NowFn now = {});
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    void Set(const std::string& key, std::string_view v);
    // true with the bytes when present and not yet expired.
    bool Get(const std::string& key, std::string& v);
    // Many keys under one reading of the clock: fn(i, v) for each key in
    // order, v the bytes when present and not yet expired, null otherwise.
    // While v is set its shard is locked: fn must not use the cache then.
    void ReadMany(const std::vector<std::string>& keys, const ReadFn& fn);
    // false when the key is not there.
    bool Del(const std::string& key);
    // Entries held, expired ones not yet swept included.
    size_t Len();
    // Removes every expired entry now (the sweep thread calls this).
    void Sweep();
    // Ends the sweep thread; the entries stay readable.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide instance the facade uses. "" on success, else the error.
// A later Init replaces the instance.
std::string Init(std::chrono::nanoseconds life, NowFn now = {});
// Stops the sweep and drops the instance.
void Close();

// Each returns "" or the error; failures are logged with the key.
std::string Set(const std::string& key, std::string_view v);
// A missing or expired key gives exist 0 and no error, and logs nothing.
std::string Get(const std::string& key, int32_t& exist, std::string& v);
// Many keys at once, as Cache::ReadMany; without an instance every key is
// reported missing and the error returned.
std::string ReadMany(const std::vector<std::string>& keys, const ReadFn& fn);
// A missing key is an error ("Entry not found").
std::string Del(const std::string& key);
// Entries held by the process-wide instance (0 before Init).
size_t Len();

}  // namespace localCache
