#pragma once
// The Redis back end of the cache: one client over a bounded pool of
// connections, shared by every request task.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace setting { struct RedisConfig; }

namespace redis {

struct Options {
    std::string host;
    int64_t port = 0;
    std::string password;  // empty: no AUTH
    int64_t db = 0;
    int64_t poolSize = 0;  // 0 or less: 10 connections per CPU core
    // A dead or silent server fails the call after these, never hangs it.
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds ioTimeout{3000};
    // How long a call waits for a free connection when all are busy.
    std::chrono::milliseconds poolTimeout{5000};
};

// The options the `redis` section gives, with the default time-outs.
Options OptionsFrom(const setting::RedisConfig& cfg);

// Connects and sends a PING. "" on success, else the error (already logged
// as "redis ping failed"). A later Init replaces the client.
std::string Init(const setting::RedisConfig& cfg);
std::string Init(const Options& opt);

// Closes the client and all its connections.
void Close();

// SETEX key life value. "" or the error (logged).
std::string Set(const std::string& key, std::string_view v, std::chrono::seconds life);
// GET key: exist 1 with the value; a missing key gives exist 0 and no error.
std::string Get(const std::string& key, int32_t& exist, std::string& v);
// MGET over the keys in a few round trips: fn(i, v) for each key in order,
// v its value or null when absent. After a failure the remaining keys are
// reported absent and the error (logged) returned.
std::string ReadMany(const std::vector<std::string>& keys,
                     const std::function<void(size_t i, const std::string_view* v)>& fn);
// DEL key; a missing key is not an error.
std::string Del(const std::string& key);

// Connections currently open (observability and tests).
int OpenConnections();

}  // namespace redis
