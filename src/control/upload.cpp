#include "control/upload.h"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pkg/minio/sigv4.h"

namespace control {

namespace {

// Bytes gathered before each write to the temporary file, and read per
// refill of a slice stream.
constexpr size_t kWriteChunk = 1 << 20;
constexpr size_t kReadChunk = 256 << 10;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

std::string Spool::Open(const std::string& dir) {
    std::error_code ec;
    std::string base = dir.empty() ? std::filesystem::temp_directory_path(ec).string() : dir;
    if (base.empty()) base = "/tmp";
    std::string path = base + "/qv-upload-XXXXXX";
    fd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd_ < 0) return Errno("create temporary file in " + base);
    // Gone from the folder at once: the bytes live as long as the descriptor.
    if (::unlink(path.c_str()) != 0) {
        std::string err = Errno("unlink temporary file " + path);
        ::close(fd_);
        fd_ = -1;
        return err;
    }
    buf_.reserve(kWriteChunk);
    return "";
}

std::string Spool::Write(const char* data, size_t len) {
    if (fd_ < 0) return "temporary file is not open";
    size_ += static_cast<int64_t>(len);
    if (buf_.size() + len < kWriteChunk) {
        buf_.append(data, len);
        return "";
    }
    if (std::string err = Flush(); !err.empty()) return err;
    if (len >= kWriteChunk) {
        while (len > 0) {
            ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Errno("write temporary file");
            data += n;
            len -= static_cast<size_t>(n);
        }
        return "";
    }
    buf_.append(data, len);
    return "";
}

std::string Spool::Flush() {
    if (fd_ < 0) return "temporary file is not open";
    const char* p = buf_.data();
    size_t left = buf_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Errno("write temporary file");
        p += n;
        left -= static_cast<size_t>(n);
    }
    buf_.clear();
    return "";
}

SliceBuf::SliceBuf(int fd, int64_t offset, int64_t length) : fd_(fd), offset_(offset), length_(length) {}

SliceBuf::int_type SliceBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ >= length_) return traits_type::eof();
    if (buf_.empty()) buf_.resize(kReadChunk);
    size_t want = static_cast<size_t>(std::min<int64_t>(length_ - pos_, static_cast<int64_t>(buf_.size())));
    ssize_t n;
    do {
        n = ::pread(fd_, buf_.data(), want, offset_ + pos_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return traits_type::eof();
    pos_ += n;
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(*gptr());
}

SliceBuf::pos_type SliceBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    // Current read position: the end of the buffer less what is unread.
    int64_t cur = pos_ - static_cast<int64_t>(egptr() - gptr());
    int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? cur : length_;
    int64_t target = base + static_cast<int64_t>(off);
    if (target < 0 || target > length_) return pos_type(off_type(-1));
    if (dir == std::ios_base::cur && off == 0) return pos_type(target);
    pos_ = target;
    setg(nullptr, nullptr, nullptr);
    return pos_type(target);
}

SliceBuf::pos_type SliceBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

std::string ReadUploadForm(route::Context& c, UploadForm& form, const std::string& tempDir) {
    if (!c.Req().is_multipart_form_data()) return "request Content-Type is not multipart/form-data";
    const httplib::ContentReader* reader = c.Reader();
    if (reader == nullptr) return "request has no body";

    // A local fault stops the keeping of data but not the reading: the
    // connection stays in step with the client for its next request.
    std::string localErr = form.spool.Open(tempDir);
    int64_t memory = 0;

    std::vector<std::string>* textList = nullptr;  // the part being read is a text field
    std::vector<FormFile>* fileList = nullptr;     // ... or a file
    std::unique_ptr<minio::sigv4::Sha256> sha;
    auto finishPart = [&] {
        if (fileList && sha) fileList->back().sha256 = sha->FinalHex();
        textList = nullptr;
        fileList = nullptr;
        sha.reset();
    };

    bool ok = (*reader)(
        [&](const httplib::MultipartFormData& h) {
            finishPart();
            if (!localErr.empty()) return true;
            memory += static_cast<int64_t>(h.name.size());
            if (h.filename.empty()) {
                textList = &form.values[h.name];
                textList->emplace_back();
            } else {
                memory += static_cast<int64_t>(h.filename.size() + h.content_type.size());
                fileList = &form.files[h.name];
                FormFile f;
                f.filename = h.filename;
                f.contentType = h.content_type;
                f.offset = form.spool.Size();
                fileList->push_back(std::move(f));
                sha = std::make_unique<minio::sigv4::Sha256>();
            }
            if (memory > kMaxFormMemory) localErr = "form fields take more than 32 MiB";
            return true;
        },
        [&](const char* data, size_t len) {
            if (!localErr.empty()) return true;
            if (textList) {
                memory += static_cast<int64_t>(len);
                if (memory > kMaxFormMemory) {
                    localErr = "form fields take more than 32 MiB";
                    return true;
                }
                textList->back().append(data, len);
            } else if (fileList) {
                if (std::string err = form.spool.Write(data, len); !err.empty()) {
                    localErr = err;
                    return true;
                }
                sha->Update(data, len);
                fileList->back().size += static_cast<int64_t>(len);
            }
            return true;
        });
    finishPart();
    if (!ok) return "multipart body is malformed or ended early";
    if (!localErr.empty()) return localErr;
    return form.spool.Flush();
}

}  // namespace control
