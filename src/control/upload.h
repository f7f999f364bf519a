#pragma once
// Reader of multipart upload forms. The engine keeps an upload's body in an
// unlinked temporary file while it arrives; the form is read from there:
// file parts stay where they lie in that file (their SHA-256 computed on the
// way), text fields are kept in memory up to a bound. A large upload is never
// held in memory, and nothing is left on disk whatever happens to the request.
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <streambuf>
#include <string>
#include <vector>

#include "http/context.h"

namespace control {

// Text fields of a form may hold at most this many bytes in memory.
inline constexpr int64_t kMaxFormMemory = 32 << 20;

// A read-only, seekable stream over bytes [offset, offset+length) of a file.
class SliceBuf : public std::streambuf {
public:
    SliceBuf(int fd, int64_t offset, int64_t length);

protected:
    int_type underflow() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    int fd_;
    int64_t offset_;
    int64_t length_;
    int64_t pos_ = 0;  // slice position of the end of the buffered bytes
    std::vector<char> buf_;
};

// A file part of the form.
struct FormFile {
    std::string filename;    // as the client named it
    std::string contentType;
    int64_t offset = 0;      // where its bytes start in the body's file
    int64_t size = 0;
    std::string sha256;      // lower-case hex of its bytes
};

// An input stream over a slice of a file.
class SliceStream : public std::istream {
public:
    SliceStream(int fd, int64_t offset, int64_t length) : std::istream(nullptr), buf_(fd, offset, length) {
        rdbuf(&buf_);
    }

private:
    SliceBuf buf_;
};

struct UploadForm {
    // Text fields by name, each with its values in the order sent.
    std::map<std::string, std::vector<std::string>> values;
    // File parts by name, in the order sent.
    std::map<std::string, std::vector<FormFile>> files;
    // The body's file, which holds the file parts' bytes: a FormFile is read
    // with SliceStream(fd, f.offset, f.size) while the request lasts.
    int fd = -1;
};

// A multipart/form-data body read as it arrives, in pieces of any size:
// each part's headers, then its bytes in order.
class MultipartParser {
public:
    struct PartHeader {
        std::string name;
        std::string filename;     // empty: a text field
        std::string contentType;
    };
    using OnHeader = std::function<void(const PartHeader&)>;
    using OnData = std::function<void(const char* data, size_t len)>;

    MultipartParser(std::string boundary, OnHeader onHeader, OnData onData);
    // Takes the next piece of the body; false once the body is malformed.
    bool Feed(const char* data, size_t len);
    // Whether the closing delimiter has been read.
    bool Done() const { return state_ == State::Done; }
    // Where in the body a byte that OnData hands out lies (while OnData runs).
    int64_t Offset(const char* p) const { return dropped_ + (p - buf_.data()) - kLead; }

    // The boundary a Content-Type names; empty when none.
    static std::string BoundaryOf(const std::string& contentType);

private:
    enum class State { First, AfterDelimiter, Headers, Body, Done, Failed };
    bool Step();  // one step on what is buffered; false when it needs more
    bool ParseHeaders(std::string_view block);

    const std::string delimiter_;  // CRLF "--" boundary
    OnHeader onHeader_;
    OnData onData_;
    State state_ = State::First;
    // buf_ starts with a line break that is not in the body, so that the
    // first delimiter reads as every other.
    static constexpr int64_t kLead = 2;
    std::string buf_;
    size_t at_ = 0;         // start of the unread bytes in buf_
    int64_t dropped_ = 0;   // bytes dropped from the front of buf_
};

// Reads the request body, kept in its file, as a multipart form into
// `form`. Returns "" or why the body is not a readable form.
std::string ReadUploadForm(http::Context& c, UploadForm& form);

}  // namespace control
