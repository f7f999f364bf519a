// Upload throughput through /api/v1/file/receive beside a direct PUT of the
// same bytes to the object store, measured in the same run, for 1 MiB and
// 50 MiB files. Prints the ratio (service / direct).
//
// Run through bench/upload/run (starts the local servers, builds, runs).
// Needs QV_SERVICES_ENV; optional: QV_BENCH_ROUNDS (default 1: the counts
// below once).
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/minio/minio.h"
#include "pkg/mysf/mysf.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/multipart.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    harness::Service svc;
    if (std::string err = svc.Start("qv_bench_upload"); !err.empty()) {
        std::fprintf(stderr, "service start failed: %s\n", err.c_str());
        return 1;
    }
    harness::Reply login;
    // Passing &login keeps the full reply, so a failed login can print its body.
    const std::string token =
        harness::Login(svc.Port(), "admin", setting::Conf.AdminPassword, "tavrelweb", &login).token;
    if (token.empty()) {
        std::fprintf(stderr, "login failed: %s\n", login.body.c_str());
        svc.Stop();
        return 1;
    }
    int rounds = 1;
    // A missing or non-numeric value, or one below 1, leaves a single round.
    if (const char* r = std::getenv("QV_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(r));

    // The counts are per round. With two rounds, that means 80 uploads of 1 MiB and 12 of 50 MiB.
    struct Size {
        const char* name;
        int64_t bytes;
        int count;
    } sizes[] = {{"1 MiB", 1 << 20, 40}, {"50 MiB", 50 << 20, 6}};

    int failures = 0;
    for (const auto& s : sizes) {
        const std::string content = harness::GenContent(static_cast<uint64_t>(s.bytes), s.bytes);
        // The hash is computed once, outside the timing, and both paths send the same bytes and
        // the same hash.
        const std::string sha = harness::Sha256Hex(content);
        std::vector<harness::FormPart> form = {harness::FormPart::File("files", "bench.bin", content)};
        for (auto& p : harness::FieldParts(
                 {{"0"}, {".bin"}, {"bench.bin"}, {"0"}, {sha}, {""}, {"0"}, {"0"}, {"202401010000"}, {"browser"}}))
            form.push_back(std::move(p));
        // The multipart body is built once, outside the loop, so its assembly is never timed.
        const harness::MultipartBody body(form);

        httplib::Client cli("127.0.0.1", svc.Port());
        // Keep-alive reuses one connection for every upload of a size, so the timing holds no
        // connection set-up.
        cli.set_keep_alive(true);
        cli.set_tcp_nodelay(true);  // as browsers do
        cli.set_read_timeout(300, 0);
        cli.set_write_timeout(300, 0);

        // Each total gathers only the time spent inside its own calls.
        Clock::duration direct{}, service{};
        const int n = s.count * rounds;
        for (int i = 0; i < n; ++i) {
            // Turn about, so that the store's own after-work (and its drift)
            // touches both alike.
            auto putDirect = [&] {
                auto t0 = Clock::now();
                std::istringstream in(content);
                // Each direct object gets a fresh ID in its name. The copy of the content into the
                // stream falls inside the direct timing.
                if (!minio::UploadFile("direct-" + std::to_string(mysf::NextID()), in, s.bytes, sha).empty())
                    ++failures;
                direct += Clock::now() - t0;
            };
            auto putService = [&] {
                auto t0 = Clock::now();
                auto r = harness::PostForm(cli, "/api/v1/file/receive", body, token);
                service += Clock::now() - t0;
                // Success needs both HTTP 200 and "code":1000 in the body. A failed upload's time
                // still counts toward the rate.
                if (r.httpStatus != 200 || r.body.find("\"code\":1000") == std::string::npos) {
                    ++failures;
                    std::fprintf(stderr, "upload failed: %d %s\n", r.httpStatus, r.body.substr(0, 200).c_str());
                }
            };
            if (i % 2 == 0) {
                putDirect();
                putService();
            } else {
                putService();
                putDirect();
            }
        }
        // The rate counts every attempted byte. For example, 40 uploads of 1 MiB in 0.5 s give 80
        // MiB/s.
        const double mib = static_cast<double>(s.bytes) * n / (1 << 20);
        const double directRate = mib / Seconds(direct);
        const double serviceRate = mib / Seconds(service);
        std::printf("upload %-7s x%-3d  /file/receive %8.1f MiB/s   direct PUT %8.1f MiB/s   ratio %.2f (target >= 0.70)\n",
                    s.name, n, serviceRate, directRate, serviceRate / directRate);
    }
    svc.Stop();
    if (failures) std::fprintf(stderr, "%d uploads failed\n", failures);
    // The exit code is 1 when any upload on either path failed.
    return failures ? 1 : 0;
}
