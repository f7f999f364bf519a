#include "net/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace net {

namespace {

// An upload takes its room in steps of this much as its bytes arrive (at
// most what it declared).
constexpr int64_t kRoomStep = 1 << 20;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string Folder(const std::string& dir) {
    if (!dir.empty()) return dir;
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    return tmp.empty() ? "/tmp" : tmp;
}

// An unlinked temporary file in `dir`; -1 with `err` when it cannot be made,
// and `outOfFiles` when the process or the system has no descriptor left.
int MakeFile(const std::string& dir, std::string& err, bool& outOfFiles) {
    std::string path = dir + "/qv-upload-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        outOfFiles = errno == EMFILE || errno == ENFILE;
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

UploadSpool::UploadSpool(std::string dir, int64_t capacity, int64_t share, std::shared_ptr<Descriptors> descriptors)
    : dir_(Folder(dir)),
      room_(Room::Make(capacity, share > 0 ? share : capacity / 4)),
      answers_(Room::Make(AnswerRoom(capacity), AnswerShare(capacity, room_->Share()))),
      descriptors_(std::move(descriptors)) {}

std::string UploadSpool::Check() const {
    std::string err;
    bool outOfFiles = false;
    const int fd = MakeFile(dir_, err, outOfFiles);
    if (fd >= 0) ::close(fd);
    return err;
}

std::unique_ptr<SpoolFile> UploadSpool::Open(const Holder& holder, int64_t declared, Refusal& refusal,
                                             std::string& err) {
    // An upload takes its room as its bytes arrive, never by what it
    // declares: uploads that declare much and send slowly would hold the
    // spool from everyone while it stays empty. What one user's uploads in
    // flight declare together stays within that user's share.
    Room::Refusal r;
    auto claim = room_->Declare(holder, declared, r);
    if (!claim) {
        refusal = r == Room::Refusal::TooLarge ? Refusal::TooLarge : Refusal::Full;
        return nullptr;
    }
    return Make(std::move(claim), nullptr, declared, refusal, err);
}

std::unique_ptr<SpoolFile> UploadSpool::OpenAnswer(const Holder& holder, int64_t size, Refusal& refusal,
                                                   std::string& err) {
    Room::Refusal r;
    auto answers = answers_->Take(holder, size, r);
    auto claim = answers ? room_->Take(holder, size, r) : nullptr;
    if (!claim) {
        refusal = r == Room::Refusal::TooLarge ? Refusal::TooLarge : Refusal::Full;
        return nullptr;
    }
    return Make(std::move(claim), std::move(answers), -1, refusal, err);
}

bool UploadSpool::MayPark(int32_t user, int64_t smallest) const {
    // A user who holds nothing may always try: an answer larger than their
    // share waits in memory instead.
    const int64_t held = user == 0 ? 0 : answers_->Held(user);
    return held == 0 || held + smallest <= answers_->Share();
}

std::unique_ptr<SpoolFile> UploadSpool::Make(std::unique_ptr<Room::Claim> claim, std::unique_ptr<Room::Claim> answers,
                                             int64_t declared, Refusal& refusal, std::string& err) {
    if (!descriptors_->AddFile()) {
        refusal = Refusal::Full;
        return nullptr;
    }
    bool outOfFiles = false;
    const int fd = MakeFile(dir_, err, outOfFiles);
    if (fd < 0) {
        descriptors_->DropFile();
        // Out of descriptors all the same (other parts of the process took
        // them): no room now, as when the budget says so.
        refusal = outOfFiles ? Refusal::Full : Refusal::Failed;
        return nullptr;
    }
    refusal = Refusal::None;
    return std::make_unique<SpoolFile>(std::move(claim), fd, descriptors_, std::move(answers), declared);
}

SpoolFile::SpoolFile(std::unique_ptr<Room::Claim> claim, int fd, std::shared_ptr<Descriptors> descriptors,
                     std::unique_ptr<Room::Claim> answers, int64_t declared)
    : claim_(std::move(claim)),
      answers_(std::move(answers)),
      fd_(fd),
      descriptors_(std::move(descriptors)),
      declared_(declared) {}

SpoolFile::~SpoolFile() {
    ::close(fd_);
    descriptors_->DropFile();
}

bool SpoolFile::ReadAt(int64_t offset, char* into, size_t len) const {
    while (len > 0) {
        const ssize_t n = ::pread(fd_, into, len, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        offset += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool SpoolFile::Write(const char* data, size_t len, std::string& err) {
    const auto n = static_cast<int64_t>(len);
    if (size_ + n > claim_->Size()) {
        // Room ahead of the bytes counts as the client's all the same: an
        // upload never takes it past what it declared.
        const int64_t ahead = declared_ > 0 ? std::clamp<int64_t>(declared_ - size_ - n, 0, kRoomStep) : kRoomStep;
        Room::Refusal r;
        if (!claim_->Grow(size_ + n - claim_->Size(), r, ahead)) return false;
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

}  // namespace net
