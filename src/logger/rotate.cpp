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

RotatingFile::RotatingFile(Options opt) : opt_(std::move(opt)) {
    cleaner_ = std::thread([this] { CleanupLoop(); });
}

RotatingFile::~RotatingFile() { Close(); }

void RotatingFile::Close() {
    {
        std::lock_guard<std::mutex> lk(cleanMu_);
        stop_ = true;
    }
    cleanCv_.notify_all();
    if (cleaner_.joinable()) cleaner_.join();
    std::unique_lock<std::shared_mutex> lk(mu_);
    if (fd_ >= 0) {
        ::fsync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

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

std::string RotatingFile::OpenLocked() {
    fs::path p(opt_.path);
    std::error_code ec;
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    fd_ = ::open(opt_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return std::string("open ") + opt_.path + ": " + std::strerror(errno);
    struct stat st{};
    size_ = (::fstat(fd_, &st) == 0) ? st.st_size : 0;
    return "";
}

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

std::string RotatingFile::Write(std::string_view line) {
    const auto n = static_cast<int64_t>(line.size());
    if (n > opt_.maxBytes)
        return "write length " + std::to_string(line.size()) + " exceeds maximum file size " + std::to_string(opt_.maxBytes);
    {
        // The usual case: the file is open and the line fits.
        std::shared_lock<std::shared_mutex> lk(mu_);
        if (fd_ >= 0) {
            if (size_.fetch_add(n) + n <= opt_.maxBytes) return Append(line);
            size_.fetch_sub(n);
        }
    }
    std::unique_lock<std::shared_mutex> lk(mu_);
    if (fd_ < 0) {
        std::string err = OpenLocked();
        if (!err.empty()) return err;
    }
    if (size_.load() + n > opt_.maxBytes) {
        std::string err = RotateLocked();
        if (!err.empty()) return err;
    }
    size_.fetch_add(n);
    return Append(line);
}

std::string RotatingFile::Append(std::string_view line) {
    // O_APPEND: one write lands whole at the end of the file.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t w = ::write(fd_, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::string("write ") + opt_.path + ": " + std::strerror(errno);
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    return "";
}

void RotatingFile::Sync() {
    std::unique_lock<std::shared_mutex> lk(mu_);
    if (fd_ >= 0) ::fsync(fd_);
}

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
    std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.when > b.when; });
    std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(opt_.maxAgeDays) * 86400;
    for (size_t i = 0; i < backups.size(); ++i) {
        bool tooMany = opt_.maxBackups > 0 && static_cast<int64_t>(i) >= opt_.maxBackups;
        bool tooOld = opt_.maxAgeDays > 0 && backups[i].when < cutoff;
        if (tooMany || tooOld) fs::remove(backups[i].path, ec);
    }
}

}  // namespace logger
