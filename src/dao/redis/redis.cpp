/*
 * Runs Redis commands through one process-wide client that keeps a bounded pool of hiredis
 * connections. Client::Run borrows a connection through Acquire, sends the command, and hands the
 * connection back through Release, which keeps it when healthy and closes it otherwise. The
 * mutex-guarded counters idle_, open_ and closed_ tie these steps together, and the condition
 * variable wakes callers waiting for a connection. Init builds a client and PINGs it before it
 * replaces the global g_client. Each exported call takes its own shared_ptr copy through
 * Current(), so a client swapped out by Init or Close stays alive until the calls already using it
 * finish.
 */
#include "dao/redis/redis.h"

#include <algorithm>
#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "setting/setting.h"

namespace redis {

namespace {

// Deleter that lets a unique_ptr free a hiredis reply tree. A null reply, which hiredis gives when
// the connection fails, is skipped.
struct ReplyFree {
    void operator()(redisReply* r) const {
        if (r) freeReplyObject(r);
    }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// Deleter that closes a hiredis context when its owning Conn is destroyed or reset.
struct ContextFree {
    void operator()(redisContext* c) const {
        if (c) redisFree(c);
    }
};
using Conn = std::unique_ptr<redisContext, ContextFree>;

// A non-positive duration is raised to 1 ms. For example, 1500 ms becomes tv_sec 1 and tv_usec
// 500000, and 3000 ms becomes 3 s and 0 µs.
timeval ToTimeval(std::chrono::milliseconds d) {
    if (d.count() <= 0) d = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(d.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
    return tv;
}

// A read or write that ran into the socket time-out: the server is there but
// silent, so trying again on another connection would only double the wait.
bool IsTimeout(const redisContext* c) {
    // hiredis reports a socket time-out as an I/O error and puts the system message in errstr, so
    // the check compares that text with the strerror strings for the time-out errno values.
    if (c->err != REDIS_ERR_IO) return false;
    return std::strcmp(c->errstr, std::strerror(EAGAIN)) == 0 ||
           std::strcmp(c->errstr, std::strerror(EWOULDBLOCK)) == 0 ||
           std::strcmp(c->errstr, std::strerror(ETIMEDOUT)) == 0;
}

// Passes an explicit length for every argument, so values may hold any bytes and need no NUL
// terminator. The views must outlive the call. A null Reply means the connection failed, and
// c->err and c->errstr then hold the cause.
Reply Command(redisContext* c, const std::vector<std::string_view>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> argl;
    argv.reserve(args.size());
    argl.reserve(args.size());
    for (auto a : args) {
        argv.push_back(a.data());
        argl.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(args.size()), argv.data(), argl.data())));
}

class Client {
public:
    // A poolSize of 0 or less falls back to 10 connections per hardware thread. With 4 reported
    // cores that gives 40, and when no core count is reported it gives 10.
    explicit Client(Options opt) : opt_(std::move(opt)) {
        limit_ = static_cast<int>(opt_.poolSize);
        if (limit_ <= 0) {
            unsigned cores = std::thread::hardware_concurrency();
            limit_ = 10 * static_cast<int>(cores ? cores : 1);
        }
    }

    ~Client() { CloseAll(); }

    // Runs one command. A connection that broke while it sat idle (server
    // restart, idle kill) is dropped and the command runs again on another
    // one; every command we send is safe to repeat.
    std::string Run(const std::vector<std::string_view>& args, Reply& out) {
        for (;;) {
            Conn conn;
            bool fresh = false;
            if (std::string err = Acquire(conn, fresh); !err.empty()) return err;
            Reply r = Command(conn.get(), args);
            if (r) {
                Release(std::move(conn), true);
                // A Redis error reply means the connection still works, so it has already been
                // returned to the pool. The reply text becomes the error and `out` is left
                // untouched.
                if (r->type == REDIS_REPLY_ERROR) return std::string(r->str, r->len);
                out = std::move(r);
                return "";
            }
            std::string err = conn->errstr[0] ? conn->errstr : "connection failed";
            // A connection that was just opened, or one that timed out, is not retried. Only a
            // reused idle connection that fails in some other way triggers another loop, and
            // Release(false) has already freed its slot.
            bool retry = !fresh && !IsTimeout(conn.get());
            Release(std::move(conn), false);
            if (!retry) return err;
        }
    }

    // Marks the client closed and closes the idle connections. They are moved out under the lock
    // and destroyed when `idle` leaves scope. Connections still in use are closed and uncounted
    // later by Release, because closed_ is now set.
    void CloseAll() {
        std::vector<Conn> idle;
        {
            std::lock_guard<std::mutex> lk(mu_);
            closed_ = true;
            open_ -= static_cast<int>(idle_.size());
            idle.swap(idle_);
        }
        cv_.notify_all();
    }

    int Open() {
        std::lock_guard<std::mutex> lk(mu_);
        return open_;
    }

private:
    // Opens a connection, sets the read and write time-out, enables TCP keep-alive, then sends
    // AUTH and SELECT in that order. On any failure `c` goes out of scope and the context is
    // freed, leaving `out` unchanged.
    std::string Connect(Conn& out) {
        timeval ct = ToTimeval(opt_.connectTimeout);
        Conn c(redisConnectWithTimeout(opt_.host.c_str(), static_cast<int>(opt_.port), ct));
        std::string where = opt_.host + ":" + std::to_string(opt_.port);
        if (!c) return "redis connect " + where + ": out of memory";
        if (c->err) return "redis connect " + where + ": " + c->errstr;
        timeval io = ToTimeval(opt_.ioTimeout);
        if (redisSetTimeout(c.get(), io) != REDIS_OK) return "redis connect " + where + ": cannot set time-out";
        redisEnableKeepAlive(c.get());
        if (!opt_.password.empty()) {
            // AUTH is sent only when a password is configured.
            Reply r = Command(c.get(), {"AUTH", opt_.password});
            if (!r) return std::string("redis AUTH: ") + c->errstr;
            if (r->type == REDIS_REPLY_ERROR) return "redis AUTH: " + std::string(r->str, r->len);
        }
        // SELECT is skipped for database 0.
        if (opt_.db != 0) {
            std::string db = std::to_string(opt_.db);
            Reply r = Command(c.get(), {"SELECT", db});
            if (!r) return std::string("redis SELECT: ") + c->errstr;
            if (r->type == REDIS_REPLY_ERROR) return "redis SELECT " + db + ": " + std::string(r->str, r->len);
        }
        out = std::move(c);
        return "";
    }

    // Takes an idle connection, or opens a new one while the pool has room;
    // waits up to poolTimeout for either.
    std::string Acquire(Conn& conn, bool& fresh) {
        std::unique_lock<std::mutex> lk(mu_);
        // wait_for returns the predicate's final value. `ready` is false only when the wait ran
        // out with no idle connection, no free slot and the client still open.
        bool ready = cv_.wait_for(lk, opt_.poolTimeout, [&] { return closed_ || !idle_.empty() || open_ < limit_; });
        if (closed_) return "redis: client is closed";
        if (!ready) return "redis: connection pool timeout";
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
            fresh = false;
            return "";
        }
        // Reserving the slot before unlocking keeps concurrent callers from pushing open_ past
        // limit_ while this connect is under way.
        ++open_;  // hold the slot while connecting outside the lock
        lk.unlock();
        std::string err = Connect(conn);
        if (!err.empty()) {
            conn.reset();
            lk.lock();
            // The failed connect gives back its slot, and notify_one lets one waiting caller try
            // again.
            --open_;
            lk.unlock();
            cv_.notify_one();
            return err;
        }
        fresh = true;
        return "";
    }

    // Gives a connection back; a broken one is closed and frees its slot.
    void Release(Conn conn, bool healthy) {
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (healthy && !closed_) {
                idle_.push_back(std::move(conn));
            } else {
                // A broken connection, or any connection returned after CloseAll, leaves the pool
                // and lowers open_.
                --open_;
            }
        }
        cv_.notify_one();
        // `conn`, when still held, closes here outside the lock.
    }

    Options opt_;
    int limit_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Conn> idle_;
    int open_ = 0;  // idle plus in use
    bool closed_ = false;
};

// Guards only the g_client pointer, not the client's own state.
std::mutex g_mu;
std::shared_ptr<Client> g_client;

std::shared_ptr<Client> Current() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_client;
}

const char* kNotInitialised = "redis: client is not initialised";

}  // namespace

Options OptionsFrom(const setting::RedisConfig& cfg) {
    Options o;
    o.host = cfg.Host;
    o.port = cfg.Port;
    o.password = cfg.Password;
    o.db = cfg.Db;
    o.poolSize = cfg.PoolSize;
    return o;
}

std::string Init(const setting::RedisConfig& cfg) { return Init(OptionsFrom(cfg)); }

std::string Init(const Options& opt) {
    auto client = std::make_shared<Client>(opt);
    Reply r;
    std::string err = client->Run({"PING"}, r);
    // An error-free reply must be the status "PONG", otherwise Init fails.
    if (err.empty() && !(r->type == REDIS_REPLY_STATUS && std::string_view(r->str, r->len) == "PONG")) {
        err = "redis: unexpected PING reply";
    }
    if (!err.empty()) {
        // On failure the new client is closed and the current global client is left in place.
        client->CloseAll();
        logger::Error("redis ping failed", {logger::Err(err)});
        return err;
    }
    std::shared_ptr<Client> old;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        old = std::move(g_client);
        g_client = std::move(client);
    }
    // The old client is closed outside g_mu. Calls still running on it finish, and their
    // connections are closed when released.
    if (old) old->CloseAll();
    logger::Info("redis connect success...");
    return "";
}

void Close() {
    std::shared_ptr<Client> old;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        old = std::move(g_client);
    }
    if (old) old->CloseAll();
}

std::string Set(const std::string& key, std::string_view v, std::chrono::seconds life) {
    auto c = Current();
    std::string err = kNotInitialised;
    if (c) {
        Reply r;
        // The lifetime is sent as whole seconds in decimal, so 60 s is sent as "60".
        std::string secs = std::to_string(life.count());
        err = c->Run({"SETEX", key, secs, v}, r);
    }
    if (!err.empty()) logger::Error(key + " Set redis rdb.SetEx falied:", {logger::Err(err)});
    return err;
}

std::string Get(const std::string& key, int32_t& exist, std::string& v) {
    exist = 0;
    v.clear();
    auto c = Current();
    std::string err = kNotInitialised;
    if (c) {
        Reply r;
        err = c->Run({"GET", key}, r);
        if (err.empty()) {
            // A nil reply means the key is absent: exist stays 0, v stays empty, and no error is
            // logged.
            if (r->type == REDIS_REPLY_NIL) return "";
            if (r->type == REDIS_REPLY_STRING) {
                v.assign(r->str, r->len);
                exist = 1;
                return "";
            }
            err = "redis: unexpected reply type " + std::to_string(r->type) + " to GET";
        }
    }
    logger::Error(key + " Get redis rdb.Get falied: ", {logger::Err(err)});
    return err;
}

std::string ReadMany(const std::vector<std::string>& keys,
                     const std::function<void(size_t i, const std::string_view* v)>& fn) {
    auto c = Current();
    std::string err = c ? "" : kNotInitialised;
    // Chunks keep each reply moderate and let other calls use the connection between them.
    constexpr size_t kChunk = 512;
    size_t from = 0;
    // Keys go out in chunks of at most kChunk. For example, 1200 keys take three MGETs covering
    // 0–511, 512–1023 and 1024–1199.
    for (; c && from < keys.size(); from += kChunk) {
        const size_t to = std::min(keys.size(), from + kChunk);
        std::vector<std::string_view> args;
        args.reserve(to - from + 1);
        args.emplace_back("MGET");
        for (size_t i = from; i < to; ++i) args.emplace_back(keys[i]);
        Reply r;
        err = c->Run(args, r);
        // The reply must be an array with exactly one element per key in the chunk, because the
        // loop below indexes element[i - from] without further checks.
        if (err.empty() && (r->type != REDIS_REPLY_ARRAY || r->elements != to - from))
            err = "redis: unexpected reply type " + std::to_string(r->type) + " to MGET";
        if (!err.empty()) break;
        for (size_t i = from; i < to; ++i) {
            const redisReply* e = r->element[i - from];
            if (e->type == REDIS_REPLY_STRING) {
                const std::string_view v(e->str, e->len);
                fn(i, &v);
            } else {
                fn(i, nullptr);
            }
        }
    }
    if (err.empty()) return "";
    // `from` is still the start of the failed chunk, so every key from there on is reported
    // absent. With no client at all, from is 0 and every key is reported absent.
    for (size_t i = from; i < keys.size(); ++i) fn(i, nullptr);
    logger::Error("ReadMany redis rdb.MGet falied: ", {logger::Err(err)});
    return err;
}

std::string Del(const std::string& key) {
    auto c = Current();
    std::string err = kNotInitialised;
    if (c) {
        Reply r;
        err = c->Run({"DEL", key}, r);
    }
    if (!err.empty()) logger::Error(key + " Del redis rdb.Del failed: ", {logger::Err(err)});
    return err;
}

// Counts idle and in-use connections. The result is 0 when no client is set.
int OpenConnections() {
    auto c = Current();
    return c ? c->Open() : 0;
}

}  // namespace redis
