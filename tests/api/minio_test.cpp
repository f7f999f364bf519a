// The object-store client against the local store started by
// scripts/services (QV_SERVICES_ENV), and against a TLS instance of the same
// store that this test starts with a certificate it makes itself.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "logger/logger.h"
#include "pkg/minio/minio.h"
#include "pkg/minio/sigv4.h"
#include "support/harness.h"
#include "setting/setting.h"

namespace {

namespace fs = std::filesystem;

int FreePort() { return harness::FreeLoopbackPort(); }

// Returns the number after "key:" on the first line of /proc/self/status that starts with it, or
// -1 if no line does; stoll skips the leading blanks and stops at the " kB" unit, so "VmRSS:
// 12345 kB" gives 12345.
int64_t StatusKiB(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        // The colon is part of the prefix, so the key matches a whole field name and not just the
        // start of a longer one.
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    }
    return -1;
}

// GET of a presigned URL with no credentials of its own, as a browser does.
// `body` gets the bytes unless `sha256` is given, which then gets their hash.
int Fetch(const std::string& url, std::string* body, std::string* sha256 = nullptr, const std::string& caFile = "") {
    auto schemeEnd = url.find("://");
    auto pathStart = url.find('/', schemeEnd + 3);
    httplib::Client cli(url.substr(0, pathStart));
    // The presigned path and query are already percent-encoded, and the signature covers that
    // exact text, so the client must send them unchanged.
    cli.set_url_encode(false);
    if (!caFile.empty()) cli.set_ca_cert_path(caFile.c_str());
    minio::sigv4::Sha256 h;
    std::string got;
    // Each chunk is either hashed or appended as it arrives, so asking for a hash keeps a large
    // download out of memory.
    auto res = cli.Get(url.substr(pathStart), [&](const char* data, size_t n) {
        if (sha256) h.Update(data, n);
        else got.append(data, n);
        return true;
    });
    // -1 stands for no response at all, such as a refused connection, and can never be confused
    // with an HTTP status.
    if (!res) return -1;
    if (body) *body = got;
    if (sha256) *sha256 = h.FinalHex();
    return res->status;
}

// Points the process-wide logger at a per-process file at debug level, so tests can count the
// lines a call logs; the destructor shuts the logger down before removing the directory that holds
// its file.
class LogCapture {
public:
    LogCapture() {
        dir_ = fs::temp_directory_path() / ("qv-minio-log-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        setting::LogConfig cfg;
        cfg.Level = "debug";
        cfg.Filename = (dir_ / "app.log").string();
        cfg.MaxSize = 100;
        EXPECT_EQ(logger::Init(cfg, "test"), "");
    }
    ~LogCapture() {
        logger::Shutdown();
        fs::remove_all(dir_);
    }
    std::string Text() {
        // Flushing first puts lines that are still buffered into the file before it is read.
        logger::Flush();
        std::ifstream in(dir_ / "app.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Counts occurrences of "M":"msg" in the JSON lines. Tests compare the count before and after
    // one call, so lines left by earlier tests do not matter.
    int Count(const std::string& msg) {
        std::string text = Text(), needle = "\"M\":\"" + msg + "\"";
        int n = 0;
        for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
        return n;
    }

private:
    fs::path dir_;
};

class MinioTest : public ::testing::Test {
protected:
    // One capture serves the whole suite; per-test setup would re-initialise the global logger for
    // every test.
    static void SetUpTestSuite() { log_ = new LogCapture(); }
    static void TearDownTestSuite() {
        delete log_;
        log_ = nullptr;
    }

    // Reads the store's endpoint and credentials from the harness, and makes a scratch directory
    // named after the pid and the test, so concurrent runs and tests never share files.
    void SetUp() override {
        const auto& e = harness::Env();
        env_ = {{"S3_ENDPOINT", e.s3Endpoint}, {"S3_ACCESS_KEY", e.s3AccessKey}, {"S3_SECRET_KEY", e.s3SecretKey}};
        tmp_ = fs::temp_directory_path() / ("qv-minio-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(tmp_);
    }
    void TearDown() override {
        if (!tmp_.empty()) fs::remove_all(tmp_);
    }

    // The pid keeps runs against the same store apart: pid 4321 with suffix "made" gives
    // "qv-minio-4321-made".
    std::string Bucket(const std::string& suffix) { return "qv-minio-" + std::to_string(::getpid()) + "-" + suffix; }

    // Initialises the client over plain HTTP with both flags off (the TLS test turns them on) and
    // makes bucket the default that later calls use.
    std::string InitBucket(const std::string& bucket) {
        return minio::Init(env_["S3_ENDPOINT"], env_["S3_ACCESS_KEY"], env_["S3_SECRET_KEY"], false, false, bucket);
    }

    fs::path WriteFile(const std::string& name, const std::string& content) {
        fs::path p = tmp_ / name;
        // Binary mode and a fixed path: each call replaces the previous content of that name.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Declares the file's size on disk as the length. An empty sha leaves the hashing to
    // UploadFile.
    std::string UploadPath(const std::string& object, const fs::path& file, const std::string& sha = "") {
        std::ifstream in(file, std::ios::binary);
        return minio::UploadFile(object, in, static_cast<int64_t>(fs::file_size(file)), sha);
    }

    static LogCapture* log_;
    std::map<std::string, std::string> env_;
    fs::path tmp_;
};

LogCapture* MinioTest::log_ = nullptr;

TEST_F(MinioTest, MissingBucketIsCreatedExistingOneLeftAlone) {
    const std::string bucket = Bucket("made");
    // Initialising on a different bucket configures the client without creating `bucket`, so its
    // absence can be checked first.
    ASSERT_EQ(InitBucket(Bucket("probe")), "");
    // Starts as true, so the following assert proves BucketExists wrote false rather than leaving
    // the value alone.
    bool exists = true;
    ASSERT_EQ(minio::BucketExists(bucket, exists), "");
    ASSERT_FALSE(exists);

    ASSERT_EQ(InitBucket(bucket), "");
    ASSERT_EQ(minio::BucketExists(bucket, exists), "");
    EXPECT_TRUE(exists);
    EXPECT_EQ(minio::DefaultBucket(), bucket);
    // The local store reports no location, which means us-east-1.
    EXPECT_EQ(minio::Region(), "us-east-1");

    std::istringstream content("kept");
    ASSERT_EQ(minio::UploadFile("keep.txt", content, 4), "");
    // The object uploaded just before must survive, which shows that Init did not recreate or
    // empty an existing bucket.
    ASSERT_EQ(InitBucket(bucket), "");  // a second start finds it and changes nothing
    std::string body;
    ASSERT_EQ(minio::GetObject("keep.txt", body), "");
    EXPECT_EQ(body, "kept");
}

TEST_F(MinioTest, UploadThenDownloadThroughPresignedUrl) {
    ASSERT_EQ(InitBucket(Bucket("roundtrip")), "");
    // Just over 300 KiB of bytes from a fixed seed, so the content is the same on every run and
    // its length is not a round number.
    std::string binary(300 * 1024 + 7, '\0');
    std::mt19937 rng(42);
    for (auto& c : binary) c = static_cast<char>(rng());

    struct Case {
        const char* object;
        std::string content;
        bool passHash;
    } cases[] = {
        {"1001.jpg", "a small picture", false},
        {"1002.bin", binary, true},
        {"1003.txt", "", false},             // empty object
        {"dir/報告 1+2.pdf", "odd name", false},  // encoded in path and signature alike
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        fs::path file = WriteFile("content", c.content);
        // Only the binary case hands over its own hash; the others have UploadFile compute it from
        // the file.
        ASSERT_EQ(UploadPath(c.object, file, c.passHash ? minio::sigv4::Sha256Hex(c.content) : ""), "");

        std::string url;
        ASSERT_EQ(minio::GetFileUrl(c.object, minio::kUrlLifetime, url), "");
        // Path-style addressing: the URL starts with the endpoint, then the bucket, then the
        // object.
        EXPECT_EQ(url.rfind("http://" + env_["S3_ENDPOINT"] + "/" + minio::DefaultBucket() + "/", 0), 0u) << url;
        // kUrlLifetime must sign as 86400 seconds, one day.
        EXPECT_NE(url.find("X-Amz-Expires=86400&"), std::string::npos) << url;
        // The percent-encoded credential scope must name region us-east-1 and service s3.
        EXPECT_NE(url.find("%2Fus-east-1%2Fs3%2Faws4_request"), std::string::npos) << url;
        std::string body;
        ASSERT_EQ(Fetch(url, &body), 200);
        EXPECT_EQ(body, c.content);
    }

    // A second upload under one name leaves the second content.
    std::istringstream second("second");
    ASSERT_EQ(minio::UploadFile("1001.jpg", second, 6), "");
    std::string body;
    ASSERT_EQ(minio::GetObject("1001.jpg", body), "");
    EXPECT_EQ(body, "second");

    ASSERT_EQ(minio::RemoveObject("1001.jpg"), "");
    // Once the object is removed, reading it must return an error.
    EXPECT_NE(minio::GetObject("1001.jpg", body), "");
}

// A stream that can only be read forward (no seeking), like a socket.
struct ForwardOnlyBuf : std::streambuf {
    std::string data;
    explicit ForwardOnlyBuf(std::string d) : data(std::move(d)) { setg(data.data(), data.data(), data.data() + data.size()); }
};

TEST_F(MinioTest, ContentShorterThanDeclaredFails) {
    ASSERT_EQ(InitBucket(Bucket("short")), "");
    fs::path file = WriteFile("short", std::string(1000, 'x'));
    // From a file the shortfall is seen before anything is sent, so nothing
    // is stored, whether the hash is computed here or given.
    for (bool passHash : {false, true}) {
        // Distinct names keep one case's leftover object from hiding a failure in the other.
        const std::string object = passHash ? "short-b.bin" : "short-a.bin";
        int logged = log_->Count("minio UploadFile failed:");
        std::ifstream in(file, std::ios::binary);
        // Declares 5000 bytes for a 1000-byte file. The given hash is well-formed but unrelated to
        // the content, so the failure cannot depend on hashing.
        EXPECT_NE(minio::UploadFile(object, in, 5000, passHash ? std::string(64, 'a') : ""), "") << object;
        std::string body;
        EXPECT_NE(minio::GetObject(object, body), "") << object << " was stored: " << body.size() << " bytes";
        // Exactly one failure line per refused upload.
        EXPECT_EQ(log_->Count("minio UploadFile failed:"), logged + 1) << object;
    }
    // A forward-only stream is found short only while sending; the upload
    // still fails, and a plain-HTTP upload without its hash cannot start.
    ForwardOnlyBuf buf(std::string(1000, 'y'));
    std::istream forward(&buf);
    // The hash matches the declared 5000 bytes, so only the shortfall found while sending can fail
    // this upload.
    EXPECT_NE(minio::UploadFile("short-c.bin", forward, 5000, minio::sigv4::Sha256Hex(std::string(5000, 'y'))), "");
    ForwardOnlyBuf buf2("whole");
    std::istream forward2(&buf2);
    // The content does match its declared length of 5 bytes; the upload still fails because no
    // hash is given.
    EXPECT_NE(minio::UploadFile("short-d.bin", forward2, 5), "");
    ForwardOnlyBuf buf3("whole");
    std::istream forward3(&buf3);
    // The same stream with its hash given succeeds, so only the missing hash refused the upload
    // above.
    EXPECT_EQ(minio::UploadFile("whole.bin", forward3, 5, minio::sigv4::Sha256Hex("whole")), "");
}

// One client serves many request tasks at once.
TEST_F(MinioTest, ConcurrentUploadsAndSigning) {
    ASSERT_EQ(InitBucket(Bucket("parallel")), "");
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    // Eight threads each upload, sign and fetch five objects with names unique to the thread, 40
    // in all.
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([t, &failures] {
            for (int i = 0; i < 5; ++i) {
                std::string name = std::to_string(t) + "-" + std::to_string(i) + ".txt";
                std::string content = "content of " + name;
                std::istringstream in(content);
                std::string url, body;
                if (!minio::UploadFile(name, in, static_cast<int64_t>(content.size())).empty() ||
                    !minio::GetFileUrl(name, minio::kUrlLifetime, url).empty() || Fetch(url, &body) != 200 ||
                    body != content) {
                    // Failures are counted atomically and checked after the join, rather than
                    // asserted inside worker threads.
                    ++failures;
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(MinioTest, UrlLifetimes) {
    ASSERT_EQ(InitBucket(Bucket("urls")), "");
    std::istringstream content("short-lived");
    ASSERT_EQ(minio::UploadFile("live.txt", content, 11), "");

    std::string url;
    int logged = log_->Count("minio GetFileUrl failed:");
    // Zero, negative, and one second past seven days are all refused.
    for (auto bad : {std::chrono::seconds(0), std::chrono::seconds(-5), std::chrono::seconds(7 * 24 * 3600 + 1)}) {
        EXPECT_NE(minio::GetFileUrl("live.txt", bad, url), "") << bad.count();
        // A refused lifetime leaves the output URL empty.
        EXPECT_EQ(url, "");
    }
    // One failure line for each of the three refused lifetimes.
    EXPECT_EQ(log_->Count("minio GetFileUrl failed:"), logged + 3);
    // Exactly seven days is the longest lifetime accepted.
    EXPECT_EQ(minio::GetFileUrl("live.txt", std::chrono::hours(24 * 7), url), "");

    // A name never uploaded can be signed; the store refuses the fetch.
    ASSERT_EQ(minio::GetFileUrl("never.txt", minio::kUrlLifetime, url), "");
    // A null body asks Fetch for the status only.
    EXPECT_EQ(Fetch(url, nullptr), 404);

    // A URL is refused once its lifetime has passed. (Whether it is still good
    // just before depends on the machine's load, so only the refusal is checked.)
    ASSERT_EQ(minio::GetFileUrl("live.txt", std::chrono::seconds(1), url), "");
    std::string body;
    // The signing time has one-second resolution and can lag the real time by up to a second, so
    // waiting 2.1 s puts the fetch past the one-second lifetime in the store's view.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(Fetch(url, &body), 403);
}

// Each case fails at a different step of Init, and the log text identifies the step. The scheme
// case is refused by Init itself, before any request is made.
TEST_F(MinioTest, InitFailuresAreReported) {
    struct Case {
        const char* name;
        std::string endpoint;
        std::string key;
        std::string bucket;
        const char* logText;
    } cases[] = {
        {"endpoint with scheme", "http://" + env_["S3_ENDPOINT"], env_["S3_ACCESS_KEY"], Bucket("x"),
         "minio Init failed:"},
        {"nothing listening", "127.0.0.1:" + std::to_string(FreePort()), env_["S3_ACCESS_KEY"], Bucket("x"),
         "minio BucketExists failed:"},
        {"unknown access key", env_["S3_ENDPOINT"], "NOSUCHKEY", Bucket("x"), "minio BucketExists failed:"},
        {"bucket name the store refuses", env_["S3_ENDPOINT"], env_["S3_ACCESS_KEY"], "Bad_Bucket_Name",
         "minio MakeBucket failed:"},
    };
    for (const auto& c : cases) {
        int logged = log_->Count(c.logText);
        EXPECT_NE(minio::Init(c.endpoint, c.key, env_["S3_SECRET_KEY"], false, false, c.bucket), "") << c.name;
        // Exactly one line of that step's text per failing Init.
        EXPECT_EQ(log_->Count(c.logText), logged + 1) << c.name;
    }
}

// A 64 MiB file goes to the store without the process holding it: the peak
// resident size grows by a few MiB at most, both for the hashing pass of a
// plain-HTTP upload and for the transfer.
TEST_F(MinioTest, LargeUploadStreamsFromDisk) {
    ASSERT_EQ(InitBucket(Bucket("large")), "");
    // 64 MiB, written in 1 MiB blocks of seeded random bytes.
    const int64_t size = 64LL << 20;
    fs::path file = tmp_ / "large.bin";
    minio::sigv4::Sha256 expect;
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        std::mt19937_64 rng(7);
        for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
            for (size_t i = 0; i < block.size(); i += 8) {
                uint64_t v = rng();
                std::memcpy(&block[i], &v, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            // The expected hash is built while writing, so the test never holds the whole file
            // either.
            expect.Update(block.data(), block.size());
        }
    }
    std::string expectHash = expect.FinalHex();

    {
        // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size, so the peak
        // read afterwards covers only the upload.
        std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak count
    }
    int64_t before = StatusKiB("VmRSS");
    ASSERT_EQ(UploadPath("large.bin", file), "");
    int64_t peak = StatusKiB("VmHWM");
    ASSERT_GT(before, 0);
    // 8 * 1024 KiB is 8 MiB, an eighth of the file.
    EXPECT_LT(peak - before, 8 * 1024) << "peak grew from " << before << " KiB to " << peak << " KiB";

    std::string url, gotHash;
    ASSERT_EQ(minio::GetFileUrl("large.bin", minio::kUrlLifetime, url), "");
    // Hashing while downloading checks all 64 MiB without holding them in memory.
    ASSERT_EQ(Fetch(url, nullptr, &gotHash), 200);
    EXPECT_EQ(gotHash, expectHash);
    EXPECT_EQ(minio::RemoveObject("large.bin"), "");
}

// --- HTTPS to a store with a self-signed certificate ----------------------------

TEST_F(MinioTest, HttpsWithTrustedSelfSignedCertificate) {
    fs::path cert = tmp_ / "store.pem", key = tmp_ / "store.key";
    ASSERT_TRUE(harness::MakeSelfSigned(cert.string(), key.string()));
    harness::OwnStore store(cert.string(), key.string());
    // Skips, and reports what is missing, when the TLS instance cannot be started on this machine.
    if (!store.Missing().empty()) GTEST_SKIP() << store.Missing();
    const std::string endpoint = store.Endpoint();
    ASSERT_NE(endpoint, "");

    const std::string bucket = Bucket("tls");
    const auto& ak = env_["S3_ACCESS_KEY"];
    const auto& sk = env_["S3_SECRET_KEY"];
    // Normal verification refuses the self-signed store.
    int logged = log_->Count("minio BucketExists failed:");
    // Normal verification refuses the untrusted certificate, so the failure shows up at the first
    // request, BucketExists.
    EXPECT_NE(minio::Init(endpoint, ak, sk, true, false, bucket, cert.string()), "");
    EXPECT_EQ(log_->Count("minio BucketExists failed:"), logged + 1);
    // selfsigned without a usable certificate file is a client failure.
    logged = log_->Count("minio Init failed:");
    // A missing certificate file makes Init fail before any request is sent.
    EXPECT_NE(minio::Init(endpoint, ak, sk, true, true, bucket, (tmp_ / "missing.pem").string()), "");
    EXPECT_EQ(log_->Count("minio Init failed:"), logged + 1);

    ASSERT_EQ(minio::Init(endpoint, ak, sk, true, true, bucket, cert.string()), "");
    std::istringstream content("over tls");
    ASSERT_EQ(minio::UploadFile("1.txt", content, 8), "");
    std::string url, body;
    ASSERT_EQ(minio::GetFileUrl("1.txt", minio::kUrlLifetime, url), "");
    EXPECT_EQ(url.rfind("https://" + endpoint + "/" + bucket + "/1.txt?", 0), 0u) << url;
    // The fetch trusts the same certificate file, just as the client did.
    ASSERT_EQ(Fetch(url, &body, nullptr, cert.string()), 200);
    EXPECT_EQ(body, "over tls");
}

}  // namespace
