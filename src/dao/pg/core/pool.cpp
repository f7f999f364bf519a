#include "dao/pg/core/pool.h"

#include "logger/logger.h"
#include "setting/setting.h"

namespace pg {

std::string QuoteConnValue(std::string_view v) {
    std::string out;
    out.reserve(v.size() + 2);
    out += '\'';
    for (char ch : v) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    out += '\'';
    return out;
}

std::string ConnString(const setting::PqConfig& cfg, std::string_view timeZone, int64_t statementTimeout) {
    // connect_timeout keeps an unreachable host from holding start-up or a
    // waiting request for minutes.
    std::string s = "host=" + QuoteConnValue(cfg.Host) + " port=" + QuoteConnValue(std::to_string(cfg.Port)) +
                    " user=" + QuoteConnValue(cfg.Username) + " password=" + QuoteConnValue(cfg.Password) +
                    " dbname=" + QuoteConnValue(cfg.DbName) + " sslmode=disable connect_timeout=10";
    std::string opt;
    if (!timeZone.empty()) {
        // Within `options` a blank or backslash of a value is escaped by a backslash.
        opt = "-c TimeZone=";
        for (char ch : timeZone) {
            if (ch == ' ' || ch == '\\') opt += '\\';
            opt += ch;
        }
    }
    if (statementTimeout > 0) {
        if (!opt.empty()) opt += ' ';
        opt += "-c statement_timeout=" + std::to_string(statementTimeout) + "s";
    }
    if (!opt.empty()) s += " options=" + QuoteConnValue(opt);
    return s;
}

// ---- Lease -------------------------------------------------------------------

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        Release();
        pool_ = std::exchange(o.pool_, nullptr);
        conn_ = std::move(o.conn_);
        discard_ = std::exchange(o.discard_, false);
    }
    return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
    if (pool_ && conn_) pool_->Return(std::move(conn_), discard_);
    conn_.reset();
    pool_ = nullptr;
    discard_ = false;
}

// ---- Pool --------------------------------------------------------------------

Pool::Pool(std::string connString, int64_t maxOpen, int64_t maxIdle, std::chrono::milliseconds waitTimeout)
    : connString_(std::move(connString)),
      maxOpen_(maxOpen > 0 ? maxOpen : 0),
      maxIdle_(maxIdle <= 0 ? 0 : (maxOpen > 0 && maxIdle > maxOpen ? maxOpen : maxIdle)),
      waitTimeout_(waitTimeout) {}

Pool::~Pool() { Close(); }

Lease Pool::Acquire(std::string& err) {
    std::unique_lock lk(mu_);
    const auto deadline = std::chrono::steady_clock::now() + waitTimeout_;
    for (;;) {
        if (closed_) {
            err = "sql: database is closed";
            return {};
        }
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());  // the most recently used one: its statements are warm
            idle_.pop_back();
            return Lease(this, std::move(c));
        }
        if (maxOpen_ == 0 || open_ < maxOpen_) break;
        if (cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty() &&
            !(maxOpen_ == 0 || open_ < maxOpen_) && !closed_) {
            err = "timed out after " + std::to_string(waitTimeout_.count()) +
                  " ms waiting for a database connection (" + std::to_string(open_) + " open)";
            return {};
        }
    }
    ++open_;
    lk.unlock();
    try {
        auto c = std::make_unique<pqxx::connection>(connString_);
        return Lease(this, std::move(c));
    } catch (const std::exception& e) {
        err = e.what();
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    }
    lk.lock();
    --open_;
    cv_.notify_one();
    return {};
}

void Pool::Return(std::unique_ptr<pqxx::connection> c, bool discard) {
    // A connection that broke (or was left inside a transaction block) never
    // goes back to the idle list.
    bool keep = !discard && c->is_open();
    std::unique_ptr<pqxx::connection> drop;
    {
        std::lock_guard lk(mu_);
        if (keep && !closed_ && static_cast<int64_t>(idle_.size()) < maxIdle_) {
            idle_.push_back(std::move(c));
        } else {
            drop = std::move(c);
            --open_;
        }
    }
    cv_.notify_all();
    if (drop) {
        try {
            drop->disconnect();
        } catch (...) {
        }
    }
}

void Pool::Close() {
    std::deque<std::unique_ptr<pqxx::connection>> idle;
    {
        std::unique_lock lk(mu_);
        closed_ = true;
        // Running statements may finish; a lease that never comes back does
        // not hold the shutdown for ever.
        cv_.wait_for(lk, std::chrono::seconds(10), [&] { return open_ == static_cast<int64_t>(idle_.size()); });
        idle.swap(idle_);
        open_ -= static_cast<int64_t>(idle.size());
    }
    cv_.notify_all();
    for (auto& c : idle) {
        try {
            c->disconnect();
        } catch (...) {
        }
    }
}

int64_t Pool::OpenCount() {
    std::lock_guard lk(mu_);
    return open_;
}

int64_t Pool::IdleCount() {
    std::lock_guard lk(mu_);
    return static_cast<int64_t>(idle_.size());
}

// ---- helpers -------------------------------------------------------------------

std::string Fail(std::string_view msg, std::string_view err) {
    logger::Error(msg, {logger::Err(err)});
    return std::string(err);
}

std::string Fail(std::string_view msg, const std::exception& e) {
    std::string err = e.what();
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    if (err.empty()) err = "database error";
    return Fail(msg, std::string_view(err));
}

std::string Fail(std::string_view operation, std::string_view step, const std::exception& e) {
    std::string msg;
    msg.reserve(operation.size() + step.size() + 8);
    msg.append(operation).append(" ").append(step).append(" failed");
    return Fail(msg, e);
}

}  // namespace pg
