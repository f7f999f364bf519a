// The streaming form reader over real HTTP through the engine: parts land in
// the temporary file with their hashes, text fields stay bounded, a large
// upload is not held in memory, and nothing is left open or on disk.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "control/upload.h"
#include "dao/cache/cache.h"
#include "logger/logger.h"
#include "pkg/codec/codec.h"
#include "route/route.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/multipart.h"
#include "support/waits.h"

namespace {

namespace fs = std::filesystem;
using harness::FormPart;
using harness::MultipartBody;

// Hex SHA-256 of a stream read to its end in uneven pieces.
std::string StreamSha(std::istream& in) {
    std::string all;
    char buf[7919];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) all.append(buf, static_cast<size_t>(in.gcount()));
    return harness::Sha256Hex(all);
}

// Where uploads wait: a folder of this test's own.
fs::path g_spoolDir;

// Reads the form and answers what it found, re-reading each file part from
// the temporary file.
void ProbeHandler(http::Context& c) {
    control::UploadForm form;
    boost::json::object out;
    if (std::string err = control::ReadUploadForm(c, form); !err.empty()) {
        out["error"] = err;
        c.Write(200, "application/json", codec::Serialize(out));
        return;
    }
    boost::json::object values;
    for (const auto& [name, list] : form.values) {
        boost::json::array a;
        for (const auto& v : list) a.emplace_back(v.size() > 64 ? "<" + std::to_string(v.size()) + " bytes>" : v);
        values[name] = a;
    }
    boost::json::object files;
    for (const auto& [name, list] : form.files) {
        boost::json::array a;
        for (const auto& f : list) {
            boost::json::object o;
            o["filename"] = f.filename;
            o["size"] = f.size;
            o["sha256"] = f.sha256;
            if (f.size <= (1 << 20)) {
                control::SliceStream in(form.fd, f.offset, f.size);
                o["reread"] = StreamSha(in);
                // Seeking back to the start and to the end as the store client does.
                in.clear();
                in.seekg(0, std::ios::end);
                o["end"] = static_cast<int64_t>(in.tellg());
                in.seekg(0);
                o["again"] = StreamSha(in);
            }
            a.push_back(o);
        }
        files[name] = a;
    }
    out["values"] = values;
    out["files"] = files;
    c.Write(200, "application/json", codec::Serialize(out));
}

using harness::StatusKiB;

// Descriptors of this process that point at upload temporary files.
int OpenSpools() {
    return harness::OpenDescriptors(
        [](const std::string& target) { return target.find(g_spoolDir.string()) != std::string::npos; });
}

int SpoolFilesOnDisk() {
    return static_cast<int>(std::distance(fs::directory_iterator(g_spoolDir), fs::directory_iterator()));
}

// No spool file left open once the requests that took them are done: the
// worker lets its file go once the answer is handed over, which may be a
// moment after the client has it.
bool SpoolsGiveBack() {
    return harness::Eventually([] { return OpenSpools() == 0 && SpoolFilesOnDisk() == 0; });
}

class UploadReader : public ::testing::Test {
protected:
    static inline fs::path logDir;
    static inline int port = 0;

    static void SetUpTestSuite() {
        logDir = fs::temp_directory_path() / ("qv-uploadtest-log-" + std::to_string(::getpid()));
        fs::remove_all(logDir);
        g_spoolDir = fs::temp_directory_path() / ("qv-uploadtest-spool-" + std::to_string(::getpid()));
        fs::remove_all(g_spoolDir);
        fs::create_directories(g_spoolDir);
        setting::Conf = harness::EngineConfig("quorvane-upload-test", logDir.string());
        setting::Conf.Http.UploadSpoolDir = g_spoolDir.string();
        // A sanitized client on a loaded machine sends and reads as slowly
        // as it is scheduled: no body or answer is ended for its rate here.
        setting::Conf.Http.RateWindow = 3600;
        ASSERT_EQ(logger::Init(*setting::Conf.LogConfig, setting::Conf.Mode), "");
        ASSERT_EQ(cache::Init(false), "");
        auto engine = route::Setup(setting::Conf.Mode);
        engine->Root().Sub("/api/v1/uploadprobe").Upload("/read", ProbeHandler);
        app::StartServer(std::move(engine), false);
        port = app::BoundPort();
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() {
        app::StopServer();
        cache::Close();
        logger::Shutdown();
        fs::remove_all(logDir);
        fs::remove_all(g_spoolDir);
    }

    static httplib::Client Client() {
        httplib::Client cli("127.0.0.1", port);
        cli.set_read_timeout(120, 0);
        cli.set_write_timeout(120, 0);
        cli.set_keep_alive(true);
        return cli;
    }

    static boost::json::object Post(httplib::Client& cli, const MultipartBody& body) {
        auto r = harness::PostForm(cli, "/api/v1/uploadprobe/read", body);
        EXPECT_EQ(r.httpStatus, 200) << r.body;
        if (r.httpStatus != 200) return {};
        return boost::json::parse(r.body).as_object();
    }
};

TEST_F(UploadReader, PartsValuesAndHashes) {
    const std::string small = harness::GenContent(1, 100000);
    MultipartBody body({
        FormPart::Text("filekey", "0"),
        FormPart::File("files", "a.bin", small),
        FormPart::Text("filekey", "1"),
        FormPart::File("files", "empty.txt", ""),
        FormPart::Generated("files", "b.bin", 300001, 2),
        FormPart::Text("filekey", ""),
        FormPart::Text("note", "line one\r\nline two"),
        // A part named like a file field but without a file name is a value.
        FormPart::Text("files", "not a file"),
    });
    auto cli = Client();
    auto out = Post(cli, body);
    ASSERT_FALSE(out.contains("error")) << out;

    auto& values = out["values"].as_object();
    EXPECT_EQ(values["filekey"], (boost::json::array{"0", "1", ""}));
    EXPECT_EQ(values["note"], (boost::json::array{"line one\r\nline two"}));
    EXPECT_EQ(values["files"], (boost::json::array{"not a file"}));

    auto& files = out["files"].as_object()["files"].as_array();
    ASSERT_EQ(files.size(), 3u);
    struct Want {
        const char* name;
        int64_t size;
        std::string sha;
    } want[] = {
        {"a.bin", 100000, harness::Sha256Hex(small)},
        {"empty.txt", 0, harness::Sha256Hex("")},
        {"b.bin", 300001, harness::GenSha256(2, 300001)},
    };
    for (size_t i = 0; i < 3; ++i) {
        auto& f = files[i].as_object();
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(f["filename"], want[i].name);
        EXPECT_EQ(f["size"].to_number<int64_t>(), want[i].size);
        EXPECT_EQ(f["sha256"], want[i].sha.c_str());
        EXPECT_EQ(f["reread"], want[i].sha.c_str());
        EXPECT_EQ(f["again"], want[i].sha.c_str());
        EXPECT_EQ(f["end"].to_number<int64_t>(), want[i].size);
    }
    EXPECT_TRUE(SpoolsGiveBack()) << OpenSpools() << " open, " << SpoolFilesOnDisk() << " on disk";
}

TEST_F(UploadReader, RefusedBodiesKeepTheConnectionInStep) {
    auto cli = Client();
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
        const char* error;
    } cases[] = {
        {"json body", [&] { return cli.Post("/api/v1/uploadprobe/read", R"({"files":1})", "application/json"); },
         "not multipart/form-data"},
        {"empty body", [&] { return cli.Post("/api/v1/uploadprobe/read", "", "multipart/form-data; boundary=x"); },
         ""},
        {"text over 32 MiB",
         [&] {
             MultipartBody big({FormPart::Text("a", "1"), FormPart::Generated("model", "", (32 << 20) + 10, 3),
                                FormPart::Generated("files", "f.bin", 5000, 4)});
             httplib::Headers h;
             return cli.Post(
                 "/api/v1/uploadprobe/read", h, static_cast<size_t>(big.Length()),
                 [&big](size_t o, size_t l, httplib::DataSink& s) { return big.Provide(o, l, s); },
                 big.ContentType().c_str());
         },
         "more than 32 MiB"},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto r = tc.send();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        auto out = boost::json::parse(r->body).as_object();
        ASSERT_TRUE(out.contains("error"));
        EXPECT_NE(std::string(out["error"].as_string()).find(tc.error), std::string::npos) << out;
        // The same connection serves the next form.
        auto next = Post(cli, MultipartBody({FormPart::File("files", "x.txt", "abc")}));
        EXPECT_EQ(next["files"].as_object()["files"].as_array()[0].as_object()["sha256"],
                  harness::Sha256Hex("abc").c_str());
    }
    EXPECT_TRUE(SpoolsGiveBack()) << OpenSpools() << " open, " << SpoolFilesOnDisk() << " on disk";
}

TEST_F(UploadReader, LargeUploadIsNotHeldInMemory) {
    const int64_t size = 256LL << 20;
    const std::string sha = harness::GenSha256(9, size);
    MultipartBody body({FormPart::Text("filekey", "0"), FormPart::Generated("files", "big.bin", size, 9)});
    // Sent with its length, and chunked (no length to plan by).
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        auto cli = Client();
        const int64_t before = StatusKiB("VmRSS");
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";  // resets the peak (VmHWM) to the current size
        }
        boost::json::object out;
        if (!chunked) {
            out = Post(cli, body);
        } else {
            auto r = cli.Post(
                "/api/v1/uploadprobe/read", httplib::Headers{},
                [&](size_t offset, httplib::DataSink& sink) {
                    // `offset`: the bytes written so far.
                    if (offset >= static_cast<size_t>(body.Length())) {
                        sink.done();
                        return true;
                    }
                    return body.Provide(offset, 1 << 20, sink);
                },
                body.ContentType().c_str());
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200) << r->body;
            out = boost::json::parse(r->body).as_object();
        }
        const int64_t peak = StatusKiB("VmHWM");
        ASSERT_FALSE(out.contains("error")) << out;
        auto& f = out["files"].as_object()["files"].as_array()[0].as_object();
        EXPECT_EQ(f["size"].to_number<int64_t>(), size);
        EXPECT_EQ(f["sha256"], sha.c_str());
        EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << (peak - before) << " KiB";
        EXPECT_TRUE(SpoolsGiveBack()) << OpenSpools() << " open, " << SpoolFilesOnDisk() << " on disk";
    }
}

}  // namespace
