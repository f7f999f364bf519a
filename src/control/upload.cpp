/*
 * Reads a multipart/form-data upload whose body lies in a file, without loading file parts into
 * memory. ReadUploadForm reads the body file in 256 KiB steps with pread and feeds each step into
 * MultipartParser. The parser is a state machine that finds delimiters across step boundaries and
 * calls back once per part header and for each run of part bytes. Text fields are copied into the
 * form; for file parts only the offset, size and SHA-256 are kept. SliceBuf is a stream buffer
 * that reads one such window of a descriptor with pread.
 */
#include "control/upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "pkg/minio/sigv4.h"

namespace control {

namespace {

// Bytes read at once from the body's file: per refill of a slice stream, and
// per step of the form reader.
constexpr size_t kReadChunk = 256 << 10;
// The headers of one part may take at most this many bytes.
constexpr size_t kMaxPartHeaders = 16 << 10;

}  // namespace

SliceBuf::SliceBuf(int fd, int64_t offset, int64_t length) : fd_(fd), offset_(offset), length_(length) {}

// pos_ counts bytes taken from the window, so it marks the buffer's end. A 600 KiB window is read
// as 256, 256 and 88 KiB, then eof. pread leaves the descriptor's own offset alone, so several
// slices can read one fd.
SliceBuf::int_type SliceBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (pos_ >= length_) return traits_type::eof();
    if (buf_.empty()) buf_.resize(kReadChunk);
    size_t want = static_cast<size_t>(std::min<int64_t>(length_ - pos_, static_cast<int64_t>(buf_.size())));
    ssize_t n;
    do {
        n = ::pread(fd_, buf_.data(), want, offset_ + pos_);
    } while (n < 0 && errno == EINTR);
    // A read of 0 (a file shorter than the window) or an error other than EINTR ends the stream.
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
    // A tell only: the buffer is kept, so asking for the position costs no reread. Any real move
    // drops the buffer and the next read refills from the target.
    if (dir == std::ios_base::cur && off == 0) return pos_type(target);
    pos_ = target;
    setg(nullptr, nullptr, nullptr);
    return pos_type(target);
}

SliceBuf::pos_type SliceBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// Every delimiter is searched for with its leading CRLF, the first one too. The CRLF before a
// delimiter thus belongs to it and never reaches a part's data.
MultipartParser::MultipartParser(std::string boundary, OnHeader onHeader, OnData onData)
    : delimiter_("\r\n--" + boundary), onHeader_(std::move(onHeader)), onData_(std::move(onData)) {
    // The first delimiter opens the body and has no line break before it.
    buf_ = "\r\n";
}

// Takes the text after "boundary=" up to ';', trims trailing blanks and strips one pair of
// surrounding quotes: `multipart/form-data; boundary="xyz"; a=1` gives `xyz`. No parameter gives
// an empty string, which the caller rejects.
std::string MultipartParser::BoundaryOf(const std::string& contentType) {
    auto at = contentType.find("boundary=");
    if (at == std::string::npos) return "";
    std::string b = contentType.substr(at + 9);
    b = b.substr(0, b.find(';'));
    while (!b.empty() && (b.back() == ' ' || b.back() == '\t')) b.pop_back();
    if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
    return b;
}

bool MultipartParser::Feed(const char* data, size_t len) {
    if (state_ == State::Failed) return false;
    if (state_ == State::Done) return true;  // what follows the closing delimiter is ignored
    // Consumed bytes are erased only once they make half the buffer, so each byte is moved a
    // bounded number of times. dropped_ keeps the count erased.
    if (at_ > 0 && at_ * 2 >= buf_.size()) {
        buf_.erase(0, at_);
        dropped_ += static_cast<int64_t>(at_);
        at_ = 0;
    }
    buf_.append(data, len);
    // Step returns true only when it advanced, so this loop runs until the buffered bytes need
    // more input.
    while (Step()) {
    }
    return state_ != State::Failed;
}

bool MultipartParser::Step() {
    std::string_view rest = std::string_view(buf_).substr(at_);
    switch (state_) {
        case State::First: {
            // Anything before the first delimiter is a preamble, dropped.
            const size_t d = rest.find(delimiter_);
            if (d == std::string_view::npos) {
                // The last delimiter_.size()-1 bytes stay, since they may start a delimiter split
                // across pieces. With a 10-byte delimiter and 100 bytes waiting, 91 are skipped.
                if (rest.size() >= delimiter_.size()) at_ += rest.size() - delimiter_.size() + 1;
                return false;
            }
            at_ += d + delimiter_.size();
            state_ = State::AfterDelimiter;
            return true;
        }
        case State::AfterDelimiter:
            // Two bytes decide: "--" closes the body, CRLF starts a part's headers, and any other
            // pair fails the parse.
            if (rest.size() < 2) return false;
            if (rest.substr(0, 2) == "--") {
                state_ = State::Done;
                return false;
            }
            if (rest.substr(0, 2) != "\r\n") {
                state_ = State::Failed;
                return false;
            }
            at_ += 2;
            state_ = State::Headers;
            return true;
        case State::Headers: {
            // The header lines end with an empty line (alone when there are none).
            size_t end = rest.substr(0, 2) == "\r\n" ? 0 : rest.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                // With no blank line yet, more than 16 KiB of waiting header bytes fails the parse
                // rather than buffering on.
                if (rest.size() > kMaxPartHeaders) state_ = State::Failed;
                return false;
            }
            if (!ParseHeaders(rest.substr(0, end))) {
                state_ = State::Failed;
                return false;
            }
            at_ += end == 0 ? 2 : end + 4;
            state_ = State::Body;
            return true;
        }
        case State::Body: {
            const size_t d = rest.find(delimiter_);
            if (d == std::string_view::npos) {
                // Bytes that may begin a delimiter wait for the next piece.
                if (rest.size() >= delimiter_.size()) {
                    // The same hold-back as before the first delimiter: only bytes that cannot
                    // start a delimiter are passed on, so one part's data may arrive in many
                    // calls.
                    const size_t n = rest.size() - delimiter_.size() + 1;
                    onData_(rest.data(), n);
                    at_ += n;
                }
                return false;
            }
            if (d > 0) onData_(rest.data(), d);
            at_ += d + delimiter_.size();
            state_ = State::AfterDelimiter;
            return true;
        }
        case State::Done:
        case State::Failed:
            return false;
    }
    return false;
}

// Each line must hold a colon or the part fails. Names compare without case, and a later line of
// the same name overwrites an earlier one. onHeader_ runs once, after all lines and before any of
// the part's data.
bool MultipartParser::ParseHeaders(std::string_view block) {
    PartHeader h;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    auto iequals = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    while (!block.empty()) {
        const size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string_view name = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));
        if (iequals(name, "Content-Type")) {
            h.contentType = std::string(value);
        } else if (iequals(name, "Content-Disposition")) {
            // form-data; name="..."; filename="..." (quotes taken as they are)
            std::string_view params = value;
            while (!params.empty()) {
                const size_t semi = params.find(';');
                std::string_view p = trim(params.substr(0, semi));
                params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
                const size_t eq = p.find('=');
                if (eq == std::string_view::npos) continue;
                const std::string_view key = trim(p.substr(0, eq));
                std::string_view v = trim(p.substr(eq + 1));
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                if (iequals(key, "name")) h.name = std::string(v);
                else if (iequals(key, "filename")) h.filename = std::string(v);
            }
        }
    }
    onHeader_(h);
    return true;
}

// Returns an empty string on success and an error text otherwise. form.fd is set to the body
// file's descriptor before parsing, so file parts can later be read from it.
std::string ReadUploadForm(http::Context& c, UploadForm& form) {
    const std::string type = c.Header("Content-Type");
    if (type.rfind("multipart/form-data", 0) != 0) return "request Content-Type is not multipart/form-data";
    const http::BodyFile* file = c.File();
    if (file == nullptr) return "request has no body";
    form.fd = file->Fd();
    const std::string boundary = MultipartParser::BoundaryOf(type);
    if (boundary.empty()) return "multipart body is malformed or ended early";

    std::string tooMuch;  // text fields past their bound
    int64_t memory = 0;
    std::vector<std::string>* textList = nullptr;  // the part being read is a text field
    std::vector<FormFile>* fileList = nullptr;     // ... or a file
    std::unique_ptr<minio::sigv4::Sha256> sha;
    // Seals the previous part, giving a file part the hex SHA-256 of all its bytes. The pointers
    // are cleared, so data with no open part is ignored.
    auto finishPart = [&] {
        if (fileList && sha) fileList->back().sha256 = sha->FinalHex();
        textList = nullptr;
        fileList = nullptr;
        sha.reset();
    };
    // Names, filenames, content types and text values count against kMaxFormMemory; file bytes
    // don't, as they stay in the body file. Once over, later data is dropped and the read loop
    // stops.
    auto count = [&](size_t n) {
        memory += static_cast<int64_t>(n);
        if (memory > kMaxFormMemory) tooMuch = "form fields take more than 32 MiB";
        return tooMuch.empty();
    };

    // The data callback needs the parser's Offset but is built before the parser exists. self is
    // set right after construction, before any Feed.
    MultipartParser* self = nullptr;
    MultipartParser parser(
        boundary,
        [&](const MultipartParser::PartHeader& h) {
            finishPart();
            if (!count(h.name.size())) return;
            if (h.filename.empty()) {
                textList = &form.values[h.name];
                textList->emplace_back();
                return;
            }
            if (!count(h.filename.size() + h.contentType.size())) return;
            fileList = &form.files[h.name];
            FormFile f;
            f.filename = h.filename;
            f.contentType = h.contentType;
            fileList->push_back(std::move(f));
            sha = std::make_unique<minio::sigv4::Sha256>();
        },
        [&](const char* data, size_t len) {
            if (!tooMuch.empty()) return;
            if (textList) {
                if (count(len)) textList->back().append(data, len);
            } else if (fileList) {
                FormFile& f = fileList->back();
                // A part's bytes lie in one run in the body's file.
                if (f.size == 0) f.offset = self->Offset(data);
                sha->Update(data, len);
                f.size += static_cast<int64_t>(len);
            }
        });
    self = &parser;

    // One buffer for the whole read, no larger than the body. An empty body reads nothing and
    // fails below as not done.
    std::string chunk(static_cast<size_t>(std::min<int64_t>(file->Size(), kReadChunk)), '\0');
    bool read = true;
    for (int64_t at = 0; at < file->Size() && read && tooMuch.empty();) {
        const ssize_t n = ::pread(form.fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "read the upload's file: " + std::string(n < 0 ? std::strerror(errno) : "it ended early");
        read = parser.Feed(chunk.data(), static_cast<size_t>(n));
        at += n;
    }
    finishPart();
    // The memory bound is reported first, since hitting it stops reading before the end and would
    // otherwise read as malformed.
    if (!tooMuch.empty()) return tooMuch;
    if (!read || !parser.Done()) return "multipart body is malformed or ended early";
    return "";
}

}  // namespace control
