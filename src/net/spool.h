#pragma once
// Where uploads wait while they arrive: one unlinked temporary file per
// upload in one folder, and a room that bounds the bytes all of them take
// there together and each client's share of it. The connection's I/O thread
// writes an upload as it comes; the handler reads it once whole. A file goes
// away with its descriptor, so nothing is left on disk whatever becomes of
// the request or the process.
#include <cstdint>
#include <memory>
#include <string>

#include "http/message.h"
#include "net/descriptors.h"
#include "net/room.h"

namespace net {

class SpoolFile;

class UploadSpool {
public:
    // `dir` "" is the system's temporary folder; `share` 0: a quarter of the
    // capacity. Each file counts in `descriptors`.
    UploadSpool(std::string dir, int64_t capacity, int64_t share, std::shared_ptr<Descriptors> descriptors);

    // "" when a file can be made in the folder, else why not.
    std::string Check() const;

    enum class Refusal { None, TooLarge, Full, Failed };
    // A file for an upload of `holder` that declares `declared` bytes (-1:
    // not known; its room is then taken as it arrives). nullptr with the
    // reason when it is larger than a client may hold (TooLarge), when the
    // room or the client's share of it is taken or the descriptors run
    // short (Full), or when the file cannot be made (Failed, `err` says why).
    // Answers that wait for a slow client are kept here the same way.
    std::unique_ptr<SpoolFile> Open(const Holder& holder, int64_t declared, Refusal& refusal, std::string& err);

private:
    std::string dir_;
    std::shared_ptr<Room> room_;
    std::shared_ptr<Descriptors> descriptors_;
};

class SpoolFile final : public http::BodyFile {
public:
    // Owns `fd`, counted in `descriptors`.
    SpoolFile(std::unique_ptr<Room::Claim> claim, int fd, std::shared_ptr<Descriptors> descriptors);
    ~SpoolFile() override;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    int Fd() const override { return fd_; }
    int64_t Size() const override { return size_; }

    // Appends bytes; false when there is no room left for them, or the
    // write failed (`err` says why).
    bool Write(const char* data, size_t len, std::string& err);

    // Reads `len` bytes at `offset` into `into`; false when the file has
    // fewer or cannot be read.
    bool ReadAt(int64_t offset, char* into, size_t len) const;

private:
    std::unique_ptr<Room::Claim> claim_;
    int fd_;
    std::shared_ptr<Descriptors> descriptors_;
    int64_t size_ = 0;
};

}  // namespace net
