#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "setting/setting.h"

namespace {

namespace fs = std::filesystem;

const std::string kSections = R"(
log: {level: info, filename: x.log}
postgresql: {host: h}
minio: {endpoint: e}
redis: {enabled: false}
)";

struct TempFile {
    fs::path path;
    explicit TempFile(const std::string& text) {
        path = fs::temp_directory_path() / ("qv-setting-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)) + ".yaml");
        std::ofstream(path) << text;
    }
    ~TempFile() { fs::remove(path); }
};

TEST(Setting, DecodesAndChecks) {
    struct Case {
        const char* name;
        std::string yaml;
        bool ok;
        const char* errorPart;  // part of the error text when !ok
    } cases[] = {
        {"capital key", "Port: 9000\nMODE: test\n" + kSections, true, ""},
        {"quoted number", std::string("port: \"9000\"\n") + kSections, true, ""},
        {"letters in a number", "port: abc\n" + kSections, false, "port"},
        {"missing section", "log: {level: info}\npostgresql: {host: h}\nminio: {endpoint: e}\n", false, "redis"},
        {"empty section", "log: {level: info}\npostgresql: {host: h}\nminio: {endpoint: e}\nredis:\n", false, "redis"},
        {"Release", "mode: Release\n" + kSections, false, "Release"},
        {"empty mode", "mode:\n" + kSections, true, ""},
        {"unknown keys", "foo: 1\nbar: {baz: 2}\nlog2: x\n" + kSections, true, ""},
        {"flag text", std::string("tls: \"true\"\n") + kSections, true, ""},
        {"not yaml", "log: [unclosed\n", false, ""},
    };
    for (const auto& c : cases) {
        TempFile f(c.yaml);
        setting::AppConfig conf;
        std::string err = setting::LoadFile(f.path.string(), conf);
        EXPECT_EQ(err.empty(), c.ok) << c.name << ": " << err;
        if (!c.ok && *c.errorPart) EXPECT_NE(err.find(c.errorPart), std::string::npos) << c.name << ": " << err;
    }
}

TEST(Setting, FieldValues) {
    TempFile f(std::string(R"(
Port: "9000"
machine_id: 7
tls: "true"
token_secret: s3cret
trusted_proxies: ["10.0.0.1", "192.168.0.0/16"]
)") + R"(
log: {LEVEL: warn, filename: x.log, max_size: 5}
postgresql: {host: h, max_record: 100}
minio: {endpoint: e, trusted_cert: /c.pem, Connect_Timeout: 2, stall_timeout: 7, Call_Timeout: 30}
redis: {enabled: true, pool_size: 3}
http: {header_timeout: 3, Min_Body_Rate: 512, min_send_rate: 7, rate_window: 30, max_connections: 900, max_connections_per_address: 40,
       upload_spool_dir: /var/spool/qv, upload_spool_bytes: 1000}
)");
    setting::AppConfig conf;
    ASSERT_EQ(setting::LoadFile(f.path.string(), conf), "");
    EXPECT_EQ(conf.Port, 9000);
    EXPECT_EQ(conf.MachineID, 7);
    EXPECT_TRUE(conf.TLS);
    EXPECT_EQ(conf.Mode, "");
    EXPECT_EQ(conf.TokenSecret, "s3cret");
    EXPECT_EQ(conf.TrustedProxies, (std::vector<std::string>{"10.0.0.1", "192.168.0.0/16"}));
    EXPECT_EQ(conf.LogConfig->Level, "warn");
    EXPECT_EQ(conf.LogConfig->MaxSize, 5);
    EXPECT_EQ(conf.PqConfig->MaxRecord, 100);
    EXPECT_EQ(conf.PqConfig->Port, 0);  // absent: zero, no default
    EXPECT_EQ(conf.MinioConfig->TrustedCert, "/c.pem");
    EXPECT_EQ(conf.MinioConfig->ConnectTimeout, 2);
    EXPECT_EQ(conf.MinioConfig->StallTimeout, 7);
    EXPECT_EQ(conf.MinioConfig->CallTimeout, 30);
    EXPECT_TRUE(conf.RedisConfig->Enabled);
    EXPECT_EQ(conf.RedisConfig->PoolSize, 3);
    EXPECT_EQ(conf.Http.HeaderTimeout, 3);
    EXPECT_EQ(conf.Http.MinBodyRate, 512);
    EXPECT_EQ(conf.Http.MinSendRate, 7);
    EXPECT_EQ(conf.Http.RateWindow, 30);
    EXPECT_EQ(conf.Http.MaxConnections, 900);
    EXPECT_EQ(conf.Http.MaxConnectionsPerAddress, 40);
    EXPECT_EQ(conf.Http.UploadSpoolDir, "/var/spool/qv");
    EXPECT_EQ(conf.Http.UploadSpoolBytes, 1000);
}

TEST(Setting, MissingFile) {
    setting::AppConfig conf;
    EXPECT_NE(setting::LoadFile("/nonexistent/dir/config.yaml", conf), "");
}

}  // namespace
