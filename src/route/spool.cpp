/*
 * Spools upload bodies into unlinked temporary files while keeping one shared byte count under a
 * fixed capacity. Open reserves room first (the declared length, or one step when it is unknown)
 * and only then makes the file. Write grows that reservation in steps whenever bytes pass it. The
 * file's destructor closes the descriptor and gives the whole reservation back, and the shared
 * Room lives on through each file's pointer.
 */
#include "route/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace route {

namespace {

// Room is taken in steps of this much for an upload of unknown length.
constexpr int64_t kRoomStep = 1 << 20;

// Must run right after the failing call, before anything else can change errno.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Folder(const std::string& dir) {
    if (!dir.empty()) return dir;
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    // On error the returned path is empty, so "/tmp" is used instead.
    return tmp.empty() ? "/tmp" : tmp;
}

// An unlinked temporary file in `dir`; -1 with `err` when it cannot be made.
int MakeFile(const std::string& dir, std::string& err) {
    std::string path = dir + "/qv-upload-XXXXXX";
    // mkostemp fills in the X's in place, so path then names the real file for the unlink below;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        err = Errno("create temporary file in " + dir);
        return -1;
    }
    // Gone from the folder at once: the bytes live as long as the descriptor.
    if (::unlink(path.c_str()) != 0) {
        err = Errno("unlink temporary file " + path);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool UploadSpool::Room::Take(int64_t n) {
    int64_t cur = used.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads cur, so the bound is checked again against the current count.
        if (cur + n > capacity) return false;
    } while (!used.compare_exchange_weak(cur, cur + n, std::memory_order_relaxed));
    return true;
}

UploadSpool::UploadSpool(std::string dir, int64_t capacity)
    : dir_(Folder(dir)), room_(std::make_shared<Room>(capacity)) {}

std::string UploadSpool::Check() const {
    std::string err;
    const int fd = MakeFile(dir_, err);
    if (fd >= 0) ::close(fd);
    return err;
}

std::unique_ptr<SpoolFile> UploadSpool::Open(int64_t declared, Refusal& refusal, std::string& err) {
    refusal = Refusal::None;
    // An unknown length takes one step, or the whole capacity when that is smaller; a declared 0
    // takes nothing.
    const int64_t want = declared >= 0 ? declared : std::min(kRoomStep, room_->capacity);
    if (declared > room_->capacity) {
        refusal = Refusal::TooLarge;
        return nullptr;
    }
    if (!room_->Take(want)) {
        refusal = Refusal::Full;
        return nullptr;
    }
    const int fd = MakeFile(dir_, err);
    if (fd < 0) {
        // The reservation goes back because no file will hold it.
        room_->Give(want);
        refusal = Refusal::Failed;
        return nullptr;
    }
    return std::make_unique<SpoolFile>(room_, fd, want);
}

SpoolFile::SpoolFile(std::shared_ptr<UploadSpool::Room> room, int fd, int64_t reserved)
    : room_(std::move(room)), fd_(fd), reserved_(reserved) {}

SpoolFile::~SpoolFile() {
    ::close(fd_);
    room_->Give(reserved_);
}

bool SpoolFile::Write(const char* data, size_t len, std::string& err) {
    const auto n = static_cast<int64_t>(len);
    if (size_ + n > reserved_) {
        // At least one step is taken, so each small write past the reservation does not touch the
        // counter again: with 100 bytes short, a full 1 MiB is reserved.
        const int64_t more = std::max(size_ + n - reserved_, kRoomStep);
        if (!room_->Take(more)) {
            full_ = true;
            return false;
        }
        reserved_ += more;
    }
    while (len > 0) {
        const ssize_t w = ::write(fd_, data, len);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            err = Errno("write temporary file");
            return false;
        }
        data += w;
        len -= static_cast<size_t>(w);
    }
    size_ += n;
    return true;
}

}  // namespace route
