/*
 * Tests the JSON line logger and its rotating file writer, each test in its own temporary folder.
 * logger::Init opens the file named in a LogConfig and sets the level; Info, Warn and Error then
 * append one JSON object per line. RotatingFile is tested on its own for several things: rotation
 * by size into time-stamped backups, clean-up by count and by age, refusal of over-long lines,
 * whole lines under concurrent writers and under a file-size limit, and refusal to write after
 * Close.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/json.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "logger/logger.h"
#include "logger/rotate.h"
#include "setting/setting.h"

namespace {

namespace fs = std::filesystem;

struct LogDir {
    fs::path dir;
    LogDir() {
        // The process id and steady-clock ticks keep folders apart across parallel test processes
        // and across successive LogDirs in one loop.
        dir = fs::temp_directory_path() / ("qv-log-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
    }
    ~LogDir() {
        // Shutdown comes first so that the global logger set up by Init is stopped before its
        // folder is removed.
        logger::Shutdown();
        fs::remove_all(dir);
    }
    std::vector<std::string> Lines(const std::string& name = "app.log") const {
        std::ifstream in(dir / name);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // Every entry other than app.log counts as a backup.
    std::vector<fs::path> Backups() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "app.log") out.push_back(e.path());
        return out;
    }
};

TEST(Logger, FileLineForm) {
    LogDir d;
    setting::LogConfig cfg;
    cfg.Filename = (d.dir / "app.log").string();
    ASSERT_EQ(logger::Init(cfg, "test"), "");
    // The Dur of 1500 microseconds is written as seconds (0.0015), and Err("") adds no key, as the
    // pattern below requires.
    logger::Info("hello \"world\"", {logger::Str("s", "v"), logger::Int("n", -3),
                                     logger::Dur("cost", std::chrono::microseconds(1500)), logger::Err("boom"),
                                     logger::Err("")});
    auto lines = d.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Keys in order: L, time, C, M, then the fields as given; an empty error adds nothing.
    std::regex form(
        R"re(\{"L":"INFO","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d{4})","C":"unit/logger_test\.cpp:\d+","M":"hello \\"world\\"","s":"v","n":-3,"cost":0\.0015,"error":"boom"\})re");
    // C is the caller's file, given from unit/, and its line. The time has milliseconds and either
    // Z or a numeric offset.
    EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
}

TEST(Logger, LevelFiltering) {
    struct Case {
        const char* level;
        bool ok;
        size_t lines;  // of Info, Warn, Error
    } cases[] = {{"", true, 3}, {"warn", true, 2}, {"ERROR", true, 1}, {"verbose", false, 0}};
    // An empty level logs all three calls and "ERROR" matches despite its case, while an unknown
    // level makes Init return an error.
    for (const auto& c : cases) {
        LogDir d;
        setting::LogConfig cfg;
        cfg.Level = c.level;
        cfg.Filename = (d.dir / "app.log").string();
        std::string err = logger::Init(cfg, "release");
        EXPECT_EQ(err.empty(), c.ok) << c.level;
        if (!c.ok) continue;
        logger::Info("i");
        logger::Warn("w");
        logger::Error("e");
        EXPECT_EQ(d.Lines().size(), c.lines) << c.level;
    }
}

TEST(Logger, RotationNameAndCleanup) {
    struct Case {
        int64_t backups, ageDays;
        size_t rotations;
        size_t kept;
    } cases[] = {{3, 0, 5, 3}, {0, 0, 4, 4}};
    // Each line is 601 bytes against a 1000-byte limit, so every write after the first rotates:
    // rotations + 1 writes give that many rotations. Five rotations with maxBackups 3 keep 3, and
    // with 0 all 4 stay.
    for (const auto& c : cases) {
        LogDir d;
        logger::RotatingFile::Options opt;
        opt.path = (d.dir / "app.log").string();
        opt.maxBytes = 1000;
        opt.maxBackups = c.backups;
        opt.maxAgeDays = c.ageDays;
        {
            logger::RotatingFile f(opt);
            std::string line(600, 'x');
            line += '\n';
            for (size_t i = 0; i <= c.rotations; ++i) {
                ASSERT_EQ(f.Write(line), "");
                // Backup names carry milliseconds, so the pause keeps two rotations from getting
                // the same name.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));  // distinct rotation names
            }
            std::string big(2000, 'y');
            // 2000 bytes is more than maxBytes, so this line is refused outright.
            EXPECT_NE(f.Write(big), "");  // a line over the limit is refused
        }  // Close waits for the clean-up thread
        auto backups = d.Backups();
        EXPECT_EQ(backups.size(), c.kept);
        // A backup name is the base name followed by the rotation time, with hyphens in place of
        // colons, then the milliseconds and .log.
        std::regex name(R"(app-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.log)");
        for (auto& b : backups) EXPECT_TRUE(std::regex_match(b.filename().string(), name)) << b;
    }
}

TEST(Logger, AgeCleanupOnly) {
    LogDir d;
    // Two backups named as rotated 10 days ago and one just now.
    auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 10);
    std::string path = (d.dir / "app.log").string();
    // Both files are written now, so their removal shows that age is judged by the time in the
    // name.
    std::ofstream(logger::RotatingFile::BackupName(path, old)) << "old\n";
    std::ofstream(logger::RotatingFile::BackupName(path, old + std::chrono::seconds(1))) << "old\n";
    logger::RotatingFile::Options opt;
    opt.path = path;
    // Two 9-byte lines make 18 bytes, over 10, so the second write makes one fresh backup.
    // maxBackups 0 sets no count limit, which leaves age alone to remove the two old files, and
    // one backup remains.
    opt.maxBytes = 10;
    opt.maxBackups = 0;
    opt.maxAgeDays = 7;
    {
        logger::RotatingFile f(opt);
        ASSERT_EQ(f.Write("12345678\n"), "");
        ASSERT_EQ(f.Write("12345678\n"), "");  // rotates
    }
    EXPECT_EQ(d.Backups().size(), 1u);
}

TEST(Logger, ConcurrentWritersGiveWholeLines) {
    LogDir d;
    setting::LogConfig cfg;
    cfg.Filename = (d.dir / "app.log").string();
    ASSERT_EQ(logger::Init(cfg, "test"), "");
    // Each thread uses its own letter and its own payload length, so a mixed line would fail to
    // parse or show the wrong length for its t.
    constexpr int kThreads = 16, kPer = 500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([t] {
            std::string payload(200 + t * 10, static_cast<char>('a' + t));
            for (int i = 0; i < kPer; ++i) logger::Info("line", {logger::Int("t", t), logger::Str("p", payload)});
        });
    for (auto& t : ts) t.join();
    auto lines = d.Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPer));
    for (const auto& l : lines) {
        auto v = boost::json::parse(l);
        int t = static_cast<int>(v.at("t").as_int64());
        EXPECT_EQ(v.at("p").as_string().size(), static_cast<size_t>(200 + t * 10));
    }
}

// Holds the process's file-size limit lower for a while: a write that
// crosses it goes out in part, as on a disk that fills up, and the ones after
// it fail.
struct FileSizeLimit {
    rlimit before{};
    void (*signalBefore)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before);
        signalBefore = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        rlimit lower = before;
        // The soft limit cannot be raised above the hard maximum.
        lower.rlim_cur = std::min(bytes, before.rlim_max);
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signalBefore);
    }
};

TEST(Logger, ALineTheFileTakesOnlyInPartIsNotLeftTorn) {
    // Many threads write long lines into a file that stops taking bytes part
    // way through one: every line in the file is whole, and the file holds
    // exactly the lines whose write was reported done.
    LogDir d;
    logger::RotatingFile::Options opt;
    opt.path = (d.dir / "app.log").string();
    constexpr int kThreads = 8, kPer = 100;
    // Lines of about 1000 to 2000 bytes, differing by thread and index. The odd limit below makes
    // the cut land inside a line.
    auto payload = [](int t, int i) { return static_cast<size_t>(1000 + 131 * t + 17 * i); };
    std::atomic<int> written{0};
    {
        FileSizeLimit limit(256 * 1024 + 7);
        logger::RotatingFile f(opt);
        std::vector<std::thread> ts;
        for (int t = 0; t < kThreads; ++t)
            ts.emplace_back([&, t] {
                for (int i = 0; i < kPer; ++i) {
                    std::string line = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + ",\"p\":\"" +
                                       std::string(payload(t, i), 'a' + t) + "\"}\n";
                    // Only writes reported done are counted.
                    if (f.Write(line).empty()) ++written;
                }
            });
        for (auto& t : ts) t.join();
    }
    auto lines = d.Lines();
    EXPECT_GT(written.load(), 0);
    EXPECT_LT(written.load(), kThreads * kPer) << "the limit took no line in part";
    // Matching the count of reported writes means a write the limit cut short was reported failed
    // and left no partial line in the file.
    EXPECT_EQ(lines.size(), static_cast<size_t>(written.load()));
    for (const auto& l : lines) {
        boost::system::error_code ec;
        auto v = boost::json::parse(l, ec);
        // A torn line is shown by its first and last 60 characters.
        ASSERT_FALSE(ec) << "torn line: " << l.substr(0, 60) << "..." << l.substr(l.size() > 60 ? l.size() - 60 : 0);
        auto t = static_cast<int>(v.at("t").as_int64()), i = static_cast<int>(v.at("i").as_int64());
        EXPECT_EQ(v.at("p").as_string(), std::string(payload(t, i), 'a' + t));
    }
}

TEST(Logger, NothingReopensTheFileOnceClosed) {
    // A line that comes after the close (a thread that logged as the service
    // shut down) is refused: the file is not opened again, nor its folder made.
    for (bool writtenBefore : {true, false}) {
        LogDir d;
        logger::RotatingFile::Options opt;
        // The subfolder lets the test see whether the writer makes the folder again.
        opt.path = (d.dir / "logs" / "app.log").string();
        logger::RotatingFile f(opt);
        if (writtenBefore) ASSERT_EQ(f.Write("before\n"), "");
        f.Close();
        fs::remove_all(d.dir / "logs");
        EXPECT_NE(f.Write("after\n"), "") << writtenBefore;
        // Neither Write nor Sync after Close may open the file again, whether or not anything was
        // written before.
        f.Sync();
        EXPECT_FALSE(fs::exists(d.dir / "logs")) << writtenBefore;
    }
}

}  // namespace
