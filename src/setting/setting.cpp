/*
 * Reads the YAML configuration into AppConfig, matching keys without regard to case. LoadFile
 * parses the file and decodes the top-level values and then each section into a local config. It
 * then checks that the required sections are present and the mode is known, and only then moves
 * the result into the caller's config. Init loads config.yaml into the global Conf.
 */
#include "setting/setting.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace setting {

// Filled by Init; it keeps its defaults until then, and also when loading fails.
AppConfig Conf;

namespace {

// Thrown for values of the wrong shape; LoadFile catches it along with every other exception and
// returns its message.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Lower(std::string s) {
    // Passing each char through unsigned char keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The keys of one mapping, matched without regard to case. When a key appears
// twice in different cases, the later one wins.
class Keys {
public:
    // Anything but a mapping leaves the set empty, so every lookup misses and every field keeps
    // its default.
    explicit Keys(const YAML::Node& map) {
        if (!map.IsMap()) return;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it->first.IsScalar()) continue;
            nodes_[Lower(it->first.Scalar())] = it->second;
        }
    }
    const YAML::Node* Find(const std::string& key) const {
        auto it = nodes_.find(key);
        // The pointer points into this object and is valid only while it lives.
        return it == nodes_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::string, YAML::Node> nodes_;
};

std::string Scalar(const YAML::Node& n, const std::string& key) {
    // An empty value such as "port:" reads as "", which the decoders below turn into empty text, 0
    // or false.
    if (n.IsNull()) return "";
    if (!n.IsScalar()) throw DecodeError("'" + key + "' expected a scalar value");
    return n.Scalar();
}

void Decode(const Keys& k, const std::string& key, std::string& out) {
    if (auto n = k.Find(key)) out = Scalar(*n, key);
}

template <class Int>
void Decode(const Keys& k, const std::string& key, Int& out) {
    auto n = k.Find(key);
    if (!n) return;
    std::string s = Scalar(*n, key);
    if (s.empty()) {
        out = 0;
        return;
    }
    // strtoll sets errno only on failure, so it is cleared first to tell a range error from an
    // earlier one.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads a 0x prefix as hex and a leading 0 as octal: "0x10" gives 16 and "010" gives 8.
    long long v = std::strtoll(s.c_str(), &end, 0);
    // Rejects text with no digits, trailing text such as "10s", and values outside Int:
    // "3000000000" fails for int32_t.
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < std::numeric_limits<Int>::min() ||
        v > std::numeric_limits<Int>::max())
        throw DecodeError("cannot parse '" + key + "' as int: \"" + s + "\"");
    out = static_cast<Int>(v);
}

void Decode(const Keys& k, const std::string& key, bool& out) {
    auto n = k.Find(key);
    if (!n) return;
    std::string s = Lower(Scalar(*n, key));
    // Compared after lowering, so "TRUE" and "T" count; any other word, such as "yes", is an
    // error.
    if (s == "true" || s == "1" || s == "t") out = true;
    else if (s == "false" || s == "0" || s == "f" || s.empty()) out = false;
    else throw DecodeError("cannot parse '" + key + "' as bool: \"" + s + "\"");
}

void Decode(const Keys& k, const std::string& key, std::vector<std::string>& out) {
    auto n = k.Find(key);
    // Entries are appended, so items already in out stay ahead of the decoded ones.
    if (!n || n->IsNull()) return;
    if (n->IsScalar()) {  // a single entry written without a list
        if (!n->Scalar().empty()) out.push_back(n->Scalar());
        return;
    }
    if (!n->IsSequence()) throw DecodeError("'" + key + "' expected a list");
    for (const auto& item : *n) out.push_back(Scalar(item, key));
}

// Returns the section's keys, or nullptr when the section is absent or has no keys.
bool Section(const Keys& top, const std::string& key, YAML::Node& out) {
    auto n = top.Find(key);
    if (!n || n->IsNull()) return false;
    if (!n->IsMap()) throw DecodeError("'" + key + "' expected a map");
    out = *n;
    // An empty mapping is still copied to out but counts as absent, so a required section that is
    // empty fails later.
    return n->size() > 0;
}

}  // namespace

std::string LoadFile(const std::string& path, AppConfig& out) {
    YAML::Node root;
    try {
        std::ifstream in(path);
        // Any open failure gives this message.
        if (!in) throw std::runtime_error("open " + path + ": no such file or directory");
        std::stringstream ss;
        ss << in.rdbuf();
        // A syntax error throws here and is caught below together with the open error.
        root = YAML::Load(ss.str());
    } catch (const std::exception& e) {
        std::printf("read config.yaml failed, err:%s\n", e.what());
        std::fflush(stdout);
        return e.what();
    }

    // Decoding goes into a local copy, so any failure leaves out untouched.
    AppConfig c;
    bool hasLog = false, hasPq = false, hasMinio = false, hasRedis = false;
    try {
        // An empty file loads as null and passes here, but then fails on the missing sections
        // below.
        if (!root.IsMap() && !root.IsNull()) throw DecodeError("expected a map at the top of the file");
        Keys top(root);
        Decode(top, "name", c.Name);
        Decode(top, "addr", c.Addr);
        Decode(top, "mode", c.Mode);
        Decode(top, "port", c.Port);
        Decode(top, "start_time", c.StartTime);
        Decode(top, "machine_id", c.MachineID);
        Decode(top, "tls", c.TLS);
        Decode(top, "certificatefile", c.CertificateFile);
        Decode(top, "privatekeyfile", c.PrivateKeyFile);
        Decode(top, "userlockth", c.UserLockTh);
        Decode(top, "iplockth", c.IpLockTh);
        Decode(top, "iplockedminutes", c.IpLockedMinutes);
        Decode(top, "token_secret", c.TokenSecret);
        Decode(top, "admin_password", c.AdminPassword);
        Decode(top, "trusted_proxies", c.TrustedProxies);
        Decode(top, "legacy_password_suffix", c.LegacyPasswordSuffix);
        Decode(top, "max_body_bytes", c.MaxBodyBytes);
        Decode(top, "open_max_body_bytes", c.OpenMaxBodyBytes);

        // Each section object exists even when its section is absent, holding its type's defaults.
        c.LogConfig = std::make_shared<setting::LogConfig>();
        c.PqConfig = std::make_shared<setting::PqConfig>();
        c.MinioConfig = std::make_shared<setting::MinioConfig>();
        c.RedisConfig = std::make_shared<setting::RedisConfig>();

        YAML::Node n;
        if ((hasLog = Section(top, "log", n))) {
            Keys k(n);
            auto& s = *c.LogConfig;
            Decode(k, "level", s.Level);
            Decode(k, "filename", s.Filename);
            Decode(k, "max_size", s.MaxSize);
            Decode(k, "max_age", s.MaxAge);
            Decode(k, "max_backups", s.MaxBackups);
        }
        if ((hasPq = Section(top, "postgresql", n))) {
            Keys k(n);
            auto& s = *c.PqConfig;
            Decode(k, "host", s.Host);
            Decode(k, "port", s.Port);
            Decode(k, "dbname", s.DbName);
            Decode(k, "username", s.Username);
            Decode(k, "password", s.Password);
            Decode(k, "max_open_conns", s.MaxOpenConns);
            Decode(k, "max_idle_conns", s.MaxIdleConns);
            Decode(k, "max_record", s.MaxRecord);
            Decode(k, "statement_timeout", s.StatementTimeout);
            // A negative timeout falls back to the default of a fresh PqConfig.
            if (s.StatementTimeout < 0) s.StatementTimeout = PqConfig{}.StatementTimeout;
        }
        if ((hasMinio = Section(top, "minio", n))) {
            Keys k(n);
            auto& s = *c.MinioConfig;
            Decode(k, "endpoint", s.Endpoint);
            Decode(k, "accesskeyid", s.AccessKeyID);
            Decode(k, "secretaccesskey", s.SecretAccessKey);
            Decode(k, "secure", s.Secure);
            Decode(k, "selfsigned", s.SelfSigned);
            Decode(k, "defaultbucket", s.DefaultBucket);
            Decode(k, "trusted_cert", s.TrustedCert);
            Decode(k, "connect_timeout", s.ConnectTimeout);
            Decode(k, "stall_timeout", s.StallTimeout);
            Decode(k, "call_timeout", s.CallTimeout);
        }
        // The http section is optional: without it, c.Http keeps its defaults.
        if (Section(top, "http", n)) {
            Keys k(n);
            auto& s = c.Http;
            Decode(k, "header_timeout", s.HeaderTimeout);
            Decode(k, "min_body_rate", s.MinBodyRate);
            Decode(k, "min_send_rate", s.MinSendRate);
            Decode(k, "rate_window", s.RateWindow);
            Decode(k, "max_connections", s.MaxConnections);
            Decode(k, "max_connections_per_address", s.MaxConnectionsPerAddress);
            Decode(k, "upload_spool_dir", s.UploadSpoolDir);
            Decode(k, "upload_spool_bytes", s.UploadSpoolBytes);
            Decode(k, "upload_spool_share", s.UploadSpoolShare);
            Decode(k, "body_memory_bytes", s.BodyMemoryBytes);
            Decode(k, "body_memory_share", s.BodyMemoryShare);
        }
        if ((hasRedis = Section(top, "redis", n))) {
            Keys k(n);
            auto& s = *c.RedisConfig;
            Decode(k, "enabled", s.Enabled);
            Decode(k, "host", s.Host);
            Decode(k, "port", s.Port);
            Decode(k, "db", s.Db);
            Decode(k, "password", s.Password);
            Decode(k, "pool_size", s.PoolSize);
        }
    } catch (const std::exception& e) {
        std::printf("decode config.yaml failed, err:%s\n", e.what());
        std::fflush(stdout);
        return e.what();
    }

    // These checks run only after decoding, so a malformed value is reported before a missing
    // section; these errors are returned but not printed.
    if (!hasLog) return "config section 'log' is missing or empty";
    if (!hasPq) return "config section 'postgresql' is missing or empty";
    if (!hasMinio) return "config section 'minio' is missing or empty";
    if (!hasRedis) return "config section 'redis' is missing or empty";
    // An empty mode is accepted alongside the three names.
    if (!(c.Mode.empty() || c.Mode == "debug" || c.Mode == "release" || c.Mode == "test"))
        return "unknown mode \"" + c.Mode + "\": use debug, release or test";
    out = std::move(c);
    return "";
}

// The path is relative, so it resolves against the process's working directory.
std::string Init() { return LoadFile("config.yaml", Conf); }

}  // namespace setting
