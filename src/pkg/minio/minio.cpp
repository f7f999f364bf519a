#include "pkg/minio/minio.h"

#include <fcntl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <condition_variable>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "logger/logger.h"
#include "pkg/minio/sigv4.h"

namespace minio {

namespace {

using sigv4::Pairs;

// Bytes read from the content per write to the socket.
constexpr size_t kChunk = 64 * 1024;
// Idle connections kept for reuse.
constexpr size_t kMaxIdle = 8;
constexpr int64_t kMaxUrlSeconds = 7 * 24 * 3600;

using Clock = std::chrono::steady_clock;

// The socket of one pooled client as the watchdog reaches it: a duplicate
// of the client's descriptor, taken each time the client opens a socket.
// Shutting it down ends the connection wherever the call stands (its
// connect, its TLS handshake, a write or a read all fail at once); and
// being ours, it never names a descriptor that the client has closed
// meanwhile and the system has given to something else.
class SocketHandle {
public:
    SocketHandle() = default;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() {
        if (fd_ >= 0) ::close(fd_);
    }

    // From the client's socket hook, on the calling thread, before it connects.
    void Opened(int fd) {
        std::lock_guard<std::mutex> lk(mu_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        // A call that cannot be watched (no descriptor left) does not go on
        // unbounded; nor does one past its deadline already.
        if (fd_ < 0 || expired_) ::shutdown(fd, SHUT_RDWR);
    }
    // A call begins.
    void Arm() {
        std::lock_guard<std::mutex> lk(mu_);
        expired_ = false;
    }
    // From the watchdog: the call's deadline has passed.
    void Expire() {
        std::lock_guard<std::mutex> lk(mu_);
        expired_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    bool Expired() {
        std::lock_guard<std::mutex> lk(mu_);
        return expired_;
    }

private:
    std::mutex mu_;
    int fd_ = -1;
    bool expired_ = false;
};

// Ends the calls that pass their whole deadline: a thread asleep until the
// earliest deadline of the calls under way. The client's own deadlines are
// per read and write, so a store that sends a byte now and then would hold
// a call for as long as it likes.
class Watchdog {
public:
    Watchdog() : thread_([this](std::stop_token stop) { Run(stop); }) {}
    ~Watchdog() { thread_.request_stop(); }  // the thread wakes on the stop, and is joined
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct Call {
        Clock::time_point due;
        SocketHandle* sock;
        bool expired;
    };

public:
    // Watches one call for as long as it lives.
    class Watch {
    public:
        Watch(Watchdog& w, SocketHandle& sock, Clock::time_point due) : w_(w) {
            std::lock_guard<std::mutex> lk(w_.mu_);
            at_ = w_.calls_.insert(w_.calls_.end(), Call{due, &sock, false});
            w_.changed_ = true;
            w_.cv_.notify_one();
        }
        // Once this returns, the watchdog touches the call's socket no more.
        ~Watch() {
            std::lock_guard<std::mutex> lk(w_.mu_);
            w_.calls_.erase(at_);
        }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        Watchdog& w_;
        std::list<Call>::iterator at_;
    };

private:
    void Run(std::stop_token stop) {
        std::unique_lock<std::mutex> lk(mu_);
        while (!stop.stop_requested()) {
            const auto now = Clock::now();
            auto next = Clock::time_point::max();
            for (auto& c : calls_) {
                if (c.expired) continue;
                if (c.due <= now) {
                    c.expired = true;
                    c.sock->Expire();
                } else {
                    next = std::min(next, c.due);
                }
            }
            changed_ = false;
            if (next == Clock::time_point::max()) cv_.wait(lk, stop, [this] { return changed_; });
            else cv_.wait_until(lk, stop, next, [this] { return changed_; });
        }
    }

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::list<Call> calls_;
    bool changed_ = false;
    std::jthread thread_;  // last: it starts once the rest is made, and is joined first
};

// A pooled connection: the client, and its socket as the watchdog sees it.
struct Conn {
    std::unique_ptr<SocketHandle> sock;  // outlives the client, whose hook names it
    std::unique_ptr<httplib::Client> cli;
};

struct State {
    std::string scheme;  // "http" or "https"
    std::string host;    // host[:port] as sent in Host and signed
    bool secure = false;
    std::string trustedCert;  // empty: system roots only
    sigv4::Credentials cred;  // region: the bucket's
    std::string bucket;
    Deadlines deadlines;

    std::mutex poolMu;
    std::vector<Conn> idle;

    Watchdog watchdog;
};

std::mutex stateMu;
std::shared_ptr<State> current;

std::shared_ptr<State> Current() {
    std::lock_guard<std::mutex> lk(stateMu);
    return current;
}

const char* kNotReady = "object store client is not initialised";

// A trust store with the system's roots and the extra certificate file.
// Returns nullptr and sets `err` when the file cannot be loaded.
X509_STORE* TrustStore(const std::string& certFile, std::string& err) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        err = "cannot allocate a certificate store";
        return nullptr;
    }
    X509_STORE_set_default_paths(store);
    if (X509_STORE_load_file(store, certFile.c_str()) != 1) {
        X509_STORE_free(store);
        err = "cannot load trusted certificate file " + certFile;
        return nullptr;
    }
    return store;
}

Conn NewClient(const State& st, std::string& err) {
    Conn c;
    c.sock = std::make_unique<SocketHandle>();
    auto cli = std::make_unique<httplib::Client>(st.scheme + "://" + st.host);
    if (!cli->is_valid()) {
        err = "invalid endpoint " + st.host;
        return {};
    }
    cli->set_socket_options([sock = c.sock.get()](socket_t fd) { sock->Opened(fd); });
    cli->set_url_encode(false);  // paths are sent exactly as they were signed
    cli->set_keep_alive(true);
    cli->set_connection_timeout(st.deadlines.connect);
    cli->set_read_timeout(st.deadlines.stall);
    cli->set_write_timeout(st.deadlines.stall);
    if (st.secure) {
        cli->enable_server_certificate_verification(true);
        if (!st.trustedCert.empty()) {
            X509_STORE* store = TrustStore(st.trustedCert, err);
            if (store == nullptr) return {};
            cli->set_ca_cert_store(store);  // the client owns it from here
        }
    }
    c.cli = std::move(cli);
    return c;
}

// A pooled connection, handed back on destruction unless marked broken.
class Lease {
public:
    Lease(State& st, std::string& err) : st_(st) {
        {
            std::lock_guard<std::mutex> lk(st.poolMu);
            if (!st.idle.empty()) {
                conn_ = std::move(st.idle.back());
                st.idle.pop_back();
            }
        }
        if (!conn_.cli) conn_ = NewClient(st, err);
    }
    ~Lease() {
        if (!conn_.cli || broken_) return;
        std::lock_guard<std::mutex> lk(st_.poolMu);
        if (st_.idle.size() < kMaxIdle) st_.idle.push_back(std::move(conn_));
    }
    explicit operator bool() const { return static_cast<bool>(conn_.cli); }
    httplib::Client& operator*() { return *conn_.cli; }
    SocketHandle& Socket() { return *conn_.sock; }
    void Broken() { broken_ = true; }

private:
    State& st_;
    Conn conn_;
    bool broken_ = false;
};

std::string XmlText(const std::string& body, const std::string& tag) {
    auto open = body.find("<" + tag);
    if (open == std::string::npos) return "";
    auto gt = body.find('>', open);
    if (gt == std::string::npos || body[gt - 1] == '/') return "";
    auto close = body.find("</" + tag + ">", gt);
    if (close == std::string::npos) return "";
    return body.substr(gt + 1, close - gt - 1);
}

// Error text of a store reply that is not a success.
std::string ReplyError(const httplib::Response& res) {
    std::string code = XmlText(res.body, "Code");
    std::string msg = XmlText(res.body, "Message");
    std::string out = "store answered HTTP " + std::to_string(res.status);
    if (!code.empty()) out += " " + code;
    if (!msg.empty()) out += ": " + msg;
    return out;
}

std::string ObjectPath(const State& st, const std::string& objectName) { return "/" + st.bucket + "/" + objectName; }

std::string Seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

std::string PastCallDeadline(const State& st) {
    return "object store timed out: call not done within " + Seconds(st.deadlines.call);
}

// Why a call that got no answer failed. The client gives a read or write
// that waited past the stall deadline the same error as a broken connection:
// a failure that long after the call last moved is the deadline's.
std::string CallError(const State& st, httplib::Error e, Clock::time_point moved) {
    if (e == httplib::Error::ConnectionTimeout)
        return "object store timed out: no connection within " + Seconds(st.deadlines.connect);
    if ((e == httplib::Error::Read || e == httplib::Error::Write) && Clock::now() - moved >= st.deadlines.stall)
        return std::string("object store timed out: ") + (e == httplib::Error::Read ? "no reply" : "it took no data") +
               " for " + Seconds(st.deadlines.stall);
    return "request to the object store failed: " + httplib::to_string(e);
}

// Signs and sends one request. `send` performs the call with the target
// (encoded path and query) and the signed headers. `moved`, when given, is
// when the call last sent something; the sender moves it on as it sends.
// The call's whole deadline runs from `since`, or from now.
using Sender = std::function<httplib::Result(httplib::Client&, const std::string&, const httplib::Headers&)>;

std::string Send(State& st, const sigv4::Credentials& cred, const std::string& method, const std::string& path,
                 const Pairs& query, const std::string& payloadHash, const Sender& send, httplib::Response& out,
                 Clock::time_point* moved = nullptr, Clock::time_point since = {}) {
    const Clock::time_point due = (since == Clock::time_point{} ? Clock::now() : since) + st.deadlines.call;
    if (Clock::now() >= due) return PastCallDeadline(st);
    std::string err;
    Lease cli(st, err);
    if (!cli) return err;

    std::string amzDate = sigv4::AmzDate(std::chrono::system_clock::now());
    sigv4::Request req;
    req.method = method;
    req.path = path;
    req.query = query;
    req.payloadHash = payloadHash;
    req.headers = {{"Host", st.host}, {"x-amz-date", amzDate}, {"x-amz-content-sha256", payloadHash}};

    httplib::Headers headers;
    for (const auto& [k, v] : req.headers) headers.emplace(k, v);
    headers.emplace("Authorization", sigv4::AuthorizationHeader(cred, req, amzDate));

    std::string target = sigv4::UriEncode(path, false);
    std::string q = sigv4::CanonicalQuery(query);
    if (!q.empty()) target += "?" + q;

    Clock::time_point started = Clock::now();
    if (moved == nullptr) moved = &started;
    *moved = started;
    cli.Socket().Arm();
    httplib::Result res = [&] {
        Watchdog::Watch watch(st.watchdog, cli.Socket(), due);
        return send(*cli, target, headers);
    }();
    // A connection the watchdog ended goes, even under a reply that came whole.
    const bool expired = cli.Socket().Expired();
    if (expired) cli.Broken();
    if (!res) {
        cli.Broken();
        return expired ? PastCallDeadline(st) : CallError(st, res.error(), *moved);
    }
    out = *res;
    return "";
}

std::string HashContent(std::istream& content, int64_t size, std::string& hex) {
    auto start = content.tellg();
    if (start == std::streampos(-1)) return "content cannot be re-read to compute its SHA-256";
    sigv4::Sha256 h;
    std::vector<char> buf(kChunk);
    int64_t left = size;
    while (left > 0) {
        content.read(buf.data(), static_cast<std::streamsize>(std::min<int64_t>(left, kChunk)));
        auto got = content.gcount();
        if (got <= 0) return "content ended after " + std::to_string(size - left) + " of " + std::to_string(size) + " bytes";
        h.Update(buf.data(), static_cast<size_t>(got));
        left -= got;
    }
    content.clear();
    content.seekg(start);
    if (!content) return "content cannot be re-read after computing its SHA-256";
    hex = h.FinalHex();
    return "";
}

// Bytes left in a seekable stream, or -1 when it cannot tell.
int64_t Remaining(std::istream& content) {
    auto pos = content.tellg();
    if (pos == std::streampos(-1)) return -1;
    content.seekg(0, std::ios::end);
    auto end = content.tellg();
    content.seekg(pos);
    if (end == std::streampos(-1) || !content) {
        content.clear();
        content.seekg(pos);
        return -1;
    }
    return static_cast<int64_t>(end - pos);
}

bool IsHex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string RegionFromLocation(const std::string& body) {
    std::string region = XmlText(body, "LocationConstraint");
    if (region.empty()) return "us-east-1";
    if (region == "EU") return "eu-west-1";  // the old name S3 still answers for Ireland
    return region;
}

namespace {

// The bucket's region from a location query; `exists` false on NoSuchBucket.
std::string ReadLocation(State& st, const std::string& bucket, bool& exists, std::string& region) {
    // The location query is answered for a bucket in any region when signed
    // for us-east-1.
    sigv4::Credentials cred = st.cred;
    cred.region = "us-east-1";
    httplib::Response res;
    std::string err = Send(st, cred, "GET", "/" + bucket, {{"location", ""}}, std::string(sigv4::kEmptySha256),
                           [](httplib::Client& c, const std::string& target, const httplib::Headers& h) {
                               return c.Get(target, h);
                           },
                           res);
    if (!err.empty()) return err;
    if (res.status == 404 && XmlText(res.body, "Code") == "NoSuchBucket") {
        exists = false;
        return "";
    }
    if (res.status != 200) return ReplyError(res);
    exists = true;
    region = RegionFromLocation(res.body);
    return "";
}

std::string MakeBucket(State& st, const std::string& bucket) {
    std::string body =
        "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<LocationConstraint>" + std::string(Location) + "</LocationConstraint></CreateBucketConfiguration>";
    sigv4::Credentials cred = st.cred;
    cred.region = Location;
    httplib::Response res;
    std::string err = Send(st, cred, "PUT", "/" + bucket, {}, sigv4::Sha256Hex(body),
                           [&body](httplib::Client& c, const std::string& target, const httplib::Headers& h) {
                               return c.Put(target, h, body, "application/xml");
                           },
                           res);
    if (!err.empty()) return err;
    if (res.status == 200) return "";
    // Another instance may have created it a moment ago.
    if (res.status == 409 && XmlText(res.body, "Code") == "BucketAlreadyOwnedByYou") return "";
    return ReplyError(res);
}

std::string ParseEndpoint(const std::string& endpoint, bool secure, std::string& host) {
    if (endpoint.empty()) return "endpoint is empty";
    if (endpoint.find("://") != std::string::npos || endpoint.find('/') != std::string::npos ||
        endpoint.find_first_of(" \t\r\n?#@") != std::string::npos) {
        return "endpoint must be host or host:port, got " + endpoint;
    }
    host = endpoint;
    // A client addressing the default port leaves it out of Host; the
    // presigned URLs must be signed the way clients will send them.
    const std::string defaultPort = secure ? ":443" : ":80";
    if (host.size() > defaultPort.size() && host.ends_with(defaultPort)) {
        host.resize(host.size() - defaultPort.size());
    }
    return "";
}

}  // namespace

std::string Init(const std::string& endpoint, const std::string& accessKeyID, const std::string& secretAccessKey,
                 bool secure, bool selfSigned, const std::string& defaultBucket, const std::string& trustedCert,
                 Deadlines deadlines) {
    auto st = std::make_shared<State>();
    st->deadlines = deadlines;
    st->secure = secure;
    st->scheme = secure ? "https" : "http";
    st->cred = {accessKeyID, secretAccessKey, "us-east-1", "s3"};
    st->bucket = defaultBucket;

    std::string err = ParseEndpoint(endpoint, secure, st->host);
    if (err.empty() && defaultBucket.empty()) err = "defaultbucket is empty";
    if (err.empty() && secure && selfSigned) {
        if (trustedCert.empty()) {
            err = "selfsigned is set but no trusted_cert file is given";
        } else if (X509_STORE* probe = TrustStore(trustedCert, err)) {
            X509_STORE_free(probe);
            st->trustedCert = trustedCert;
        }
    }
    if (err.empty()) {
        // Make the first connection's client now so that a bad endpoint
        // shows up as a client failure.
        Lease probe(*st, err);
    }
    if (!err.empty()) {
        logger::Error("minio Init failed:", {logger::Err(err)});
        return err;
    }

    bool exists = false;
    std::string region;
    if (err = ReadLocation(*st, defaultBucket, exists, region); !err.empty()) {
        logger::Error("minio BucketExists failed:", {logger::Err(err)});
        return err;
    }
    if (!exists) {
        if (err = MakeBucket(*st, defaultBucket); !err.empty()) {
            logger::Error("minio MakeBucket failed:", {logger::Err(err)});
            return err;
        }
        bool made = false;
        if (!ReadLocation(*st, defaultBucket, made, region).empty() || !made) region = Location;
    }
    st->cred.region = region;

    std::lock_guard<std::mutex> lk(stateMu);
    current = std::move(st);
    return "";
}

std::string UploadFile(const std::string& objectName, std::istream& content, int64_t objectSize,
                       const std::string& contentSha256, Clock::time_point since) {
    auto fail = [](std::string err) {
        logger::Error("minio UploadFile failed:", {logger::Err(err)});
        return err;
    };
    auto st = Current();
    if (!st) return fail(kNotReady);
    if (objectName.empty()) return fail("object name is empty");
    if (objectSize < 0) return fail("negative object size");

    // Content known to be short is refused before anything is sent: a store
    // may keep what arrived of a request that broke off.
    if (int64_t left = Remaining(content); left >= 0 && left < objectSize) {
        return fail("content has " + std::to_string(left) + " of " + std::to_string(objectSize) + " bytes");
    }

    // Over TLS the channel protects the body; over plain HTTP its hash is
    // signed so that the store refuses a body changed on the way.
    std::string payloadHash;
    if (st->secure) {
        payloadHash = std::string(sigv4::kUnsignedPayload);
    } else if (!contentSha256.empty()) {
        if (!IsHex64(contentSha256)) return fail("content SHA-256 is not 64 hex digits");
        payloadHash = contentSha256;
        for (auto& c : payloadHash) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (std::string err = HashContent(content, objectSize, payloadHash); !err.empty()) {
        return fail(err);
    }

    std::string shortRead;
    Clock::time_point moved;
    auto provider = [&content, &shortRead, &moved, objectSize, buf = std::vector<char>(kChunk)](
                        size_t offset, size_t length, httplib::DataSink& sink) mutable -> bool {
        content.read(buf.data(), static_cast<std::streamsize>(std::min(length, buf.size())));
        auto got = content.gcount();
        if (got <= 0) {
            shortRead = "content ended after " + std::to_string(offset) + " of " + std::to_string(objectSize) + " bytes";
            return false;
        }
        // The store took what went before: the call moved.
        moved = Clock::now();
        return sink.write(buf.data(), static_cast<size_t>(got));
    };

    httplib::Response res;
    std::string err = Send(*st, st->cred, "PUT", ObjectPath(*st, objectName), {}, payloadHash,
                           [&](httplib::Client& c, const std::string& target, const httplib::Headers& h) {
                               if (objectSize == 0) return c.Put(target, h, std::string(), kContentType);
                               return c.Put(target, h, static_cast<size_t>(objectSize), provider, kContentType);
                           },
                           res, &moved, since);
    if (!shortRead.empty()) return fail(shortRead);
    if (!err.empty()) return fail(err);
    if (res.status != 200) return fail(ReplyError(res));
    return "";
}

std::string GetFileUrl(const std::string& fileName, std::chrono::seconds expirs, std::string& fileurl) {
    fileurl.clear();
    auto fail = [](std::string err) {
        logger::Error("minio GetFileUrl failed:", {logger::Err(err)});
        return err;
    };
    auto st = Current();
    if (!st) return fail(kNotReady);
    if (expirs.count() < 1 || expirs.count() > kMaxUrlSeconds) {
        return fail("URL lifetime must be 1 second to 7 days, got " + std::to_string(expirs.count()) + " seconds");
    }
    if (fileName.empty()) return fail("object name is empty");
    std::string path = ObjectPath(*st, fileName);
    std::string amzDate = sigv4::AmzDate(std::chrono::system_clock::now());
    fileurl = st->scheme + "://" + st->host + sigv4::UriEncode(path, false) + "?" +
              sigv4::PresignQuery(st->cred, "GET", st->host, path, {}, amzDate, expirs.count());
    return "";
}

std::string GetObject(const std::string& objectName, std::string& body) {
    body.clear();
    auto st = Current();
    if (!st) return kNotReady;
    httplib::Response res;
    std::string err = Send(*st, st->cred, "GET", ObjectPath(*st, objectName), {}, std::string(sigv4::kEmptySha256),
                           [](httplib::Client& c, const std::string& target, const httplib::Headers& h) {
                               return c.Get(target, h);
                           },
                           res);
    if (!err.empty()) return err;
    if (res.status != 200) return ReplyError(res);
    body = std::move(res.body);
    return "";
}

std::string RemoveObject(const std::string& objectName) {
    auto st = Current();
    if (!st) return kNotReady;
    httplib::Response res;
    std::string err = Send(*st, st->cred, "DELETE", ObjectPath(*st, objectName), {}, std::string(sigv4::kEmptySha256),
                           [](httplib::Client& c, const std::string& target, const httplib::Headers& h) {
                               return c.Delete(target, h);
                           },
                           res);
    if (!err.empty()) return err;
    if (res.status != 204 && res.status != 200 && res.status != 404) return ReplyError(res);
    return "";
}

std::string BucketExists(const std::string& bucket, bool& exists) {
    exists = false;
    auto st = Current();
    if (!st) return kNotReady;
    std::string region;
    return ReadLocation(*st, bucket, exists, region);
}

std::string DefaultBucket() {
    auto st = Current();
    return st ? st->bucket : "";
}

std::string Region() {
    auto st = Current();
    return st ? st->cred.region : "";
}

}  // namespace minio
