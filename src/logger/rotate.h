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

#include <sys/types.h>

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

    // Writes one whole line; "" or the error text. Never throws. A line goes
    // out whole or not at all.
    std::string Write(std::string_view line);
    void Sync();
    // Closes the file for good: later lines are refused with kClosed.
    void Close();

    static constexpr std::string_view kClosed = "log file closed";

    // Name a rotated file gets: base-2006-01-02T15-04-05.000.ext (UTC).
    static std::string BackupName(const std::string& path, std::chrono::system_clock::time_point t);

private:
    std::string OpenLocked();
    std::string RotateLocked();
    void CleanupLoop();
    void CleanupOnce();

    // One write of the line at the end of the open file: the bytes written,
    // or -1 with errno.
    ssize_t AppendOnce(std::string_view line);
    // With mu_ held alone: appends the whole line; "" or the error text, and
    // then none of it is left in the file.
    std::string AppendAloneLocked(std::string_view line);
    // With mu_ held alone: cuts off the torn line at the end of the file.
    std::string CutTornLineLocked();
    std::string ErrorText(const char* what) const;

    Options opt_;
    // Lines are written under a shared hold: each goes out in one append, so
    // lines written at once do not mix, and writers do not queue behind one
    // another's write. Opening, rotating and mending a line that went out in
    // part hold it alone.
    std::shared_mutex mu_;
    int fd_ = -1;
    bool closed_ = false;
    std::atomic<int64_t> size_{0};
    // A line went out in part and ends the file: the next line may not be
    // appended after it until it is cut off.
    std::atomic<bool> torn_{false};

    std::mutex cleanMu_;
    std::condition_variable cleanCv_;
    bool cleanPending_ = false;
    bool stop_ = false;
    std::thread cleaner_;
};

}  // namespace logger
