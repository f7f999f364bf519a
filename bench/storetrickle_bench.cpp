// Uploads against an object store that answers a byte at a time: a proxy in
// front of a store of its own passes the store's replies on at 2 bytes a
// second. 70 uploads at once (more than the workers uploads may take), with
// the store client's deadlines at their defaults (or QV_CALL_TIMEOUT /
// QV_STALL_TIMEOUT seconds); prints when each was answered, against the
// call deadline plus the stall deadline.
//
// Run through bench/storetrickle/run (starts the local servers, builds,
// runs). Needs QV_SERVICES_ENV and QV_SOURCE_DIR.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pkg/minio/minio.h"
#include "setting/setting.h"
#include "support/harness.h"
#include "support/multipart.h"
#include "support/trickle.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUploads = 70;

int EnvSeconds(const char* name, int dflt) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : dflt;
}

}  // namespace

int main() {
    harness::OwnStore store;
    if (!store.Missing().empty() || store.Endpoint().empty()) {
        std::fprintf(stderr, "no store: %s\n", store.Missing().c_str());
        return 1;
    }
    harness::TrickleProxy proxy(store.Endpoint());
    const minio::Deadlines defaults;
    const int call = EnvSeconds("QV_CALL_TIMEOUT", static_cast<int>(defaults.call.count()));
    const int stall = EnvSeconds("QV_STALL_TIMEOUT", static_cast<int>(defaults.stall.count()));
    harness::Service svc;
    if (std::string err = svc.Start("qv_bench_trickle",
                                    [&](setting::AppConfig& c) {
                                        c.MinioConfig->Endpoint = proxy.Endpoint();
                                        c.MinioConfig->CallTimeout = call;
                                        c.MinioConfig->StallTimeout = stall;
                                    });
        !err.empty()) {
        std::fprintf(stderr, "service start failed: %s\n", err.c_str());
        return 1;
    }
    const std::string token = harness::Login(svc.Port(), "admin", setting::Conf.AdminPassword).token;
    if (token.empty()) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    proxy.Trickle(true);

    std::vector<double> took(kUploads);
    std::vector<std::string> outcome(kUploads);
    const auto t0 = Clock::now();
    {
        std::vector<std::jthread> uploads;
        for (int i = 0; i < kUploads; ++i) {
            uploads.emplace_back([&, i] {
                const std::string content = "trickled " + std::to_string(i);
                std::vector<harness::FormPart> form = {harness::FormPart::File("files", "f.bin", content)};
                for (auto& p : harness::FieldParts({{"0"}, {".bin"}, {"f.bin"}, {"0"}, {harness::Sha256Hex(content)},
                                                    {""}, {"0"}, {"0"}, {"202401010000"}, {"browser"}}))
                    form.push_back(std::move(p));
                httplib::Client cli("127.0.0.1", svc.Port());
                cli.set_read_timeout(600, 0);
                cli.set_write_timeout(600, 0);
                const auto r = harness::PostForm(cli, "/api/v1/file/receive", harness::MultipartBody(form), token);
                took[i] = std::chrono::duration<double>(Clock::now() - t0).count();
                const auto at = r.body.find("\"code\":");
                outcome[i] = std::to_string(r.httpStatus) + (at == std::string::npos ? "" : " code " + r.body.substr(at + 7, 4));
            });
        }
    }
    svc.Stop();
    std::sort(took.begin(), took.end());
    std::map<std::string, int> outcomes;
    for (const auto& o : outcome) ++outcomes[o];
    const int bound = call + stall;
    const auto within = std::count_if(took.begin(), took.end(), [&](double t) { return t <= bound; });
    std::printf("%d uploads, store replies at 2 B/s, call_timeout %d s, stall_timeout %d s\n", kUploads, call, stall);
    std::printf("answered after: first %.1f s, median %.1f s, last %.1f s; %ld of %d within %d s (target: all)\n",
                took.front(), took[took.size() / 2], took.back(), static_cast<long>(within), kUploads, bound);
    for (const auto& [o, n] : outcomes) std::printf("  %3d x HTTP %s\n", n, o.c_str());
    return within == kUploads ? 0 : 1;
}
