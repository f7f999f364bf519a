#pragma once
// The process-wide configuration record, read once from config.yaml at start.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace setting {

struct LogConfig {
    std::string Level;
    std::string Filename;
    int64_t MaxSize = 0;
    int64_t MaxAge = 0;
    int64_t MaxBackups = 0;
};

struct PqConfig {
    std::string Host;
    int64_t Port = 0;
    std::string DbName;
    std::string Username;
    std::string Password;
    int64_t MaxOpenConns = 0;
    int64_t MaxIdleConns = 0;
    int32_t MaxRecord = 0;
    // statement_timeout: seconds a statement serving a request may run before
    // the server cancels it; 0 turns the limit off. Start-up work runs without it.
    int64_t StatementTimeout = 30;
};

struct MinioConfig {
    std::string Endpoint;
    std::string AccessKeyID;
    std::string SecretAccessKey;
    bool Secure = false;
    bool SelfSigned = false;
    std::string DefaultBucket;
    std::string TrustedCert;  // key trusted_cert: CA/certificate file for a self-signed store
    // Deadlines of every call to the store; 0 or absent takes the default shown.
    int64_t ConnectTimeout = 0;  // connect_timeout: seconds to connect, the TLS handshake included (5)
    int64_t StallTimeout = 0;    // stall_timeout: seconds a call may go with nothing sent or received (10)
    int64_t CallTimeout = 0;     // call_timeout: seconds a call may take in all (60)
};

struct RedisConfig {
    bool Enabled = false;
    std::string Host;
    int64_t Port = 0;
    int64_t Db = 0;
    std::string Password;
    int64_t PoolSize = 0;
};

// Deadlines and limits of the HTTP engine (section http, optional); a value of
// 0 or absent takes the default shown.
struct HttpConfig {
    int64_t HeaderTimeout = 0;             // header_timeout: seconds for a whole request header (10)
    int64_t MinBodyRate = 0;               // min_body_rate: bytes a second a body keeps up over 10 seconds (1024)
    int64_t MinSendRate = 0;               // min_send_rate: bytes a second a client takes an answer at over 10 seconds (1024)
    int64_t RateWindow = 0;                // rate_window: seconds both rates are measured over (10)
    int64_t MaxConnections = 0;            // max_connections: open connections in all (10000)
    int64_t MaxConnectionsPerAddress = 0;  // max_connections_per_address: from one client address (0: a quarter of the limit in all, 256 at least)
    std::string UploadSpoolDir;            // upload_spool_dir: where uploads wait until whole (the system's temporary folder)
    int64_t UploadSpoolBytes = 0;          // upload_spool_bytes: bytes all uploads that are arriving may take there (4 GiB)
    int64_t UploadSpoolShare = 0;          // upload_spool_share: most of it one user or address holds at once (a quarter)
    int64_t BodyMemoryBytes = 0;           // body_memory_bytes: bytes all request bodies held in memory may take (256 MiB)
    int64_t BodyMemoryShare = 0;           // body_memory_share: most of it one user or address holds at once (a quarter)
};

struct AppConfig {
    std::string Name;
    std::string Addr;
    std::string Mode;
    int32_t Port = 0;
    std::string StartTime;
    int64_t MachineID = 0;
    bool TLS = false;
    std::string CertificateFile;
    std::string PrivateKeyFile;
    int32_t UserLockTh = 0;
    int32_t IpLockTh = 0;
    int32_t IpLockedMinutes = 0;
    std::shared_ptr<setting::LogConfig> LogConfig;
    std::shared_ptr<setting::PqConfig> PqConfig;
    std::shared_ptr<setting::MinioConfig> MinioConfig;
    std::shared_ptr<setting::RedisConfig> RedisConfig;
    HttpConfig Http;

    // Settings of our own (see config.example.yaml).
    std::string TokenSecret;                  // token_secret
    std::string AdminPassword;                // admin_password
    std::vector<std::string> TrustedProxies;  // trusted_proxies: addresses or CIDR ranges
    std::string LegacyPasswordSuffix;         // legacy_password_suffix: 32 hex digits
    int64_t MaxBodyBytes = 0;                 // max_body_bytes: largest body of a route behind the session check (0: 16 MiB)
    int64_t OpenMaxBodyBytes = 0;             // open_max_body_bytes: largest body of a route without it (0: 64 KiB)
};

// The filled record; read-only once Init has returned.
extern AppConfig Conf;

// Reads ./config.yaml into Conf. Returns an empty string on success, else the
// error text (a line is already printed on stdout for read/decode failures).
std::string Init();

// Same, from an explicit path and into an explicit record (tests).
std::string LoadFile(const std::string& path, AppConfig& out);

}  // namespace setting
