/*
 * RotatingFile appends whole log lines to one file shared by many threads. The usual path holds a
 * shared lock, reserves the line's bytes in the atomic size_ and issues a single O_APPEND write.
 * Anything else takes the exclusive lock: it opens the file, cuts off a line that went out only in
 * part, and rotates by renaming the file to a UTC-stamped backup when the line would not fit. Each
 * rotation wakes a background thread, which deletes backups past the configured count or age.
 * Close stops that thread, syncs and closes the file, and makes later writes return kClosed.
 */
#include "logger/rotate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace logger {

// The result is local time with milliseconds and the UTC offset as hours and minutes, with Z for a
// zero offset: an offset of 19800 s gives "+0530". For a time before the epoch, -1 ms gives milli
// -1, which becomes 999, and secs goes from 0 to -1.
std::string FormatLocalTime(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    int milli = static_cast<int>(ms % 1000);
    if (milli < 0) {
        milli += 1000;
        secs -= 1;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    long off = tm.tm_gmtoff;
    if (off == 0) {
        std::snprintf(buf + n, sizeof buf - n, ".%03dZ", milli);
    } else {
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        std::snprintf(buf + n, sizeof buf - n, ".%03d%c%02ld%02ld", milli, sign, off / 3600, (off % 3600) / 60);
    }
    return buf;
}

void AppendEscaped(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

// The cleanup thread starts here, but the file is opened only by the first Write.
RotatingFile::RotatingFile(Options opt) : opt_(std::move(opt)) {
    cleaner_ = std::thread([this] { CleanupLoop(); });
}

RotatingFile::~RotatingFile() { Close(); }

// The thread is stopped and joined before mu_ is taken. A second call, such as the destructor
// after Shutdown, finds the thread joined and fd_ at -1 and changes nothing more.
void RotatingFile::Close() {
    {
        std::lock_guard<std::mutex> lk(cleanMu_);
        stop_ = true;
    }
    cleanCv_.notify_all();
    if (cleaner_.joinable()) cleaner_.join();
    std::unique_lock<std::shared_mutex> lk(mu_);
    closed_ = true;
    if (fd_ >= 0) {
        ::fsync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

// The name is stem, hyphen, UTC time as YYYY-MM-DDTHH-MM-SS.mmm, then the extension. The stamp is
// 23 characters, the length CleanupOnce requires.
std::string RotatingFile::BackupName(const std::string& path, std::chrono::system_clock::time_point t) {
    fs::path p(path);
    std::string ext = p.extension().string();
    std::string stem = p.stem().string();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms % 1000));
    return (p.parent_path() / (stem + "-" + buf + ext)).string();
}

// Errors creating directories are ignored, because open reports the failure that matters. size_
// starts from the file's current size, so an existing file counts toward maxBytes.
std::string RotatingFile::OpenLocked() {
    fs::path p(opt_.path);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    // Open for reading too: a line that went out in part is found and cut off.
    fd_ = ::open(opt_.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return ErrorText("open");
    struct stat st{};
    size_ = (::fstat(fd_, &st) == 0) ? st.st_size : 0;
    return "";
}

// A failed rename is an error only while the file still exists. On that error fd_ stays -1, so the
// next Write reopens the current file.
std::string RotatingFile::RotateLocked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    std::string backup = BackupName(opt_.path, std::chrono::system_clock::now());
    std::error_code ec;
    fs::rename(opt_.path, backup, ec);
    if (ec && fs::exists(opt_.path)) return "rotate " + opt_.path + ": " + ec.message();
    std::string err = OpenLocked();
    {
        std::lock_guard<std::mutex> lk(cleanMu_);
        cleanPending_ = true;
    }
    cleanCv_.notify_all();
    return err;
}

// A line longer than maxBytes could not fit even in a new file, so it is refused before any lock.
// fetch_add reserves the line's bytes: with maxBytes 100, size_ 90 and n 20, it returns 90, and
// since 110 > 100 the 20 bytes are given back and the slow path rotates.
std::string RotatingFile::Write(std::string_view line) {
    const auto n = static_cast<int64_t>(line.size());
    if (n > opt_.maxBytes)
        return "write length " + std::to_string(line.size()) + " exceeds maximum file size " + std::to_string(opt_.maxBytes);
    {
        // The usual case: the file is open and whole, and the line fits. It
        // goes out in one write (O_APPEND: at the end of the file, whole).
        std::shared_lock<std::shared_mutex> lk(mu_);
        // While torn_ is set, every writer takes the slow path until the torn line is cut.
        if (fd_ >= 0 && !torn_.load(std::memory_order_acquire)) {
            if (size_.fetch_add(n) + n <= opt_.maxBytes) {
                const ssize_t w = AppendOnce(line);
                if (w == n) return "";
                if (w < 0) return ErrorText("write");
                // Only part went out (the disk filled up, say). The rest may
                // not follow as an append of its own: other writers' lines
                // would come between. The part is cut off and the line
                // written again, alone.
                torn_.store(true, std::memory_order_release);
                // The w bytes are in the file, and CutTornLineLocked subtracts what it actually
                // cuts.
                size_.fetch_sub(n - w);  // the part stays counted until it is cut off
            } else {
                size_.fetch_sub(n);
            }
        }
    }
    // State is checked again because another writer may have reopened, cut or rotated in between.
    // closed_ is read only here; the fast path is stopped by Close setting fd_ to -1.
    std::unique_lock<std::shared_mutex> lk(mu_);
    if (closed_) return std::string(kClosed);
    if (fd_ < 0) {
        std::string err = OpenLocked();
        if (!err.empty()) return err;
    }
    if (torn_.load()) {
        std::string err = CutTornLineLocked();
        if (!err.empty()) return err;
    }
    if (size_.load() + n > opt_.maxBytes) {
        std::string err = RotateLocked();
        if (!err.empty()) return err;
    }
    // The exclusive lock keeps other writers out, so a short write can be continued with further
    // appends.
    size_.fetch_add(n);
    return AppendAloneLocked(line);
}

// Only EINTR is retried; a short count goes back to the caller.
ssize_t RotatingFile::AppendOnce(std::string_view line) {
    ssize_t w;
    do {
        w = ::write(fd_, line.data(), line.size());
    } while (w < 0 && errno == EINTR);
    return w;
}

std::string RotatingFile::AppendAloneLocked(std::string_view line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = AppendOnce(line.substr(done));
        if (w < 0) {
            // The error text is taken first, because ErrorText reads errno, which the cut could
            // overwrite.
            std::string err = ErrorText("write");
            if (done > 0) {
                torn_.store(true);
                CutTornLineLocked();  // tried again before the next line if it fails
            }
            return err;
        }
        done += static_cast<size_t>(w);
    }
    return "";
}

// The file is scanned back from its end in 4096-byte pieces for the last newline. With a
// 10,000-byte file and its last newline at offset 9,000, the first piece covers offsets 5,904 to
// 9,999 and finds the newline at index 3,096. That gives 4096 − 3096 − 1 = 999 bytes to cut, so
// keep is 9,001. A file with no newline is truncated to zero.
std::string RotatingFile::CutTornLineLocked() {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return ErrorText("stat");
    // The torn line starts after the last newline.
    off_t keep = st.st_size;
    char buf[4096];
    for (bool found = false; keep > 0 && !found;) {
        const auto chunk = static_cast<size_t>(std::min<off_t>(keep, sizeof buf));
        const ssize_t r = ::pread(fd_, buf, chunk, keep - static_cast<off_t>(chunk));
        if (r < 0 && errno == EINTR) continue;
        // A short read is treated as a failure, because the newline search needs the whole piece.
        if (r != static_cast<ssize_t>(chunk)) return ErrorText("read");
        const char* nl = static_cast<const char*>(::memrchr(buf, '\n', chunk));
        found = nl != nullptr;
        keep -= found ? static_cast<off_t>(buf + chunk - nl - 1) : static_cast<off_t>(chunk);
    }
    if (keep < st.st_size && ::ftruncate(fd_, keep) != 0) return ErrorText("truncate");
    size_.fetch_sub(st.st_size - keep);
    torn_.store(false);
    return "";
}

std::string RotatingFile::ErrorText(const char* what) const {
    return std::string(what) + " " + opt_.path + ": " + std::strerror(errno);
}

// The exclusive lock waits for fast-path writes in progress before the fsync.
void RotatingFile::Sync() {
    std::unique_lock<std::shared_mutex> lk(mu_);
    if (fd_ >= 0) ::fsync(fd_);
}

// CleanupOnce runs with the lock released, so rotations during a run only set the flag again, and
// they are handled together in one more run. A clean-up still pending when stop comes runs before
// the loop returns.
void RotatingFile::CleanupLoop() {
    std::unique_lock<std::mutex> lk(cleanMu_);
    for (;;) {
        cleanCv_.wait(lk, [this] { return stop_ || cleanPending_; });
        if (cleanPending_) {
            cleanPending_ = false;
            lk.unlock();
            CleanupOnce();
            lk.lock();
        }
        if (stop_) return;
    }
}

// Removes rotated files beyond max_backups (newest kept) and older than max_age days.
void RotatingFile::CleanupOnce() {
    // With both settings at zero or less, every backup is kept.
    if (opt_.maxBackups <= 0 && opt_.maxAgeDays <= 0) return;
    fs::path p(opt_.path);
    fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::string prefix = p.stem().string() + "-";
    std::string ext = p.extension().string();
    struct Backup {
        fs::path path;
        std::time_t when;
    };
    std::vector<Backup> backups;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // Only names that parse as seven numbers in a stamp of exactly 23 characters count as
        // backups, so other files sharing the prefix are left alone. timegm reads the stamp as
        // UTC, which matches BackupName.
        if (name.size() <= prefix.size() + ext.size()) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
        std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
        std::tm tm{};
        int ms = 0;
        if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7 || stamp.size() != 23)
            continue;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        backups.push_back({entry.path(), timegm(&tm)});
    }
    // The list is sorted newest first, so with maxBackups 3, indexes 0 to 2 survive the count
    // rule. The age rule compares the time in the name, not the file's modification time;
    // maxAgeDays 7 gives a cutoff of now minus 604,800 s.
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.when > b.when; });
    std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(opt_.maxAgeDays) * 86400;
    for (size_t i = 0; i < backups.size(); ++i) {
        bool tooMany = opt_.maxBackups > 0 && static_cast<int64_t>(i) >= opt_.maxBackups;
        bool tooOld = opt_.maxAgeDays > 0 && backups[i].when < cutoff;
        // A failed removal is kept in ec and not reported.
        if (tooMany || tooOld) fs::remove(backups[i].path, ec);
    }
}

}  // namespace logger
