#pragma once
// Size-rotated log file and the small formatting helpers the logger shares.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

namespace logger {

// Local time as 2006-01-02T15:04:05.000+0800 (or Z at offset zero).
std::string FormatLocalTime(std::chrono::system_clock::time_point t);
// JSON string escaping (without the quotes).
void AppendEscaped(std::string& out, std::string_view s);

class RotatingFile {
public:
    struct Options {
        std::string path;
        int64_t maxBytes = 100LL * 1024 * 1024;
        int64_t maxBackups = 0;  // 0: keep all
        int64_t maxAgeDays = 0;  // 0: no age limit
    };
    explicit RotatingFile(Options opt);
    ~RotatingFile();
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Writes one whole line; "" or the error text. Never throws.
    std::string Write(std::string_view line);
    void Sync();
    void Close();

    // Name a rotated file gets: base-2006-01-02T15-04-05.000.ext (UTC).
    static std::string BackupName(const std::string& path, std::chrono::system_clock::time_point t);

private:
    std::string OpenLocked();
    std::string RotateLocked();
    void CleanupLoop();
    void CleanupOnce();

    // Appends a whole line at the end of the open file; "" or the error text.
    std::string Append(std::string_view line);

    Options opt_;
    // Lines are written under a shared hold: each goes out in one append, so
    // lines written at once do not mix, and writers do not queue behind one
    // another's write. Opening and rotating hold it alone.
    std::shared_mutex mu_;
    int fd_ = -1;
    std::atomic<int64_t> size_{0};

    std::mutex cleanMu_;
    std::condition_variable cleanCv_;
    bool cleanPending_ = false;
    bool stop_ = false;
    std::thread cleaner_;
};

}  // namespace logger
