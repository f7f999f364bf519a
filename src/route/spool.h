#pragma once
// Where uploads wait while they arrive: one unlinked temporary file per
// upload in one folder, and a bound on the bytes all of them take there
// together. The connection's I/O thread writes an upload as it comes; the
// handler reads it once whole. A file goes away with its descriptor, so
// nothing is left on disk whatever becomes of the request or the process.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "http/message.h"

namespace route {

class SpoolFile;

class UploadSpool {
public:
    // `dir` "" is the system's temporary folder.
    UploadSpool(std::string dir, int64_t capacity);

    // "" when a file can be made in the folder, else why not.
    std::string Check() const;

    enum class Refusal { None, TooLarge, Full, Failed };
    // A file for an upload that declares `declared` bytes (-1: not known;
    // its room is then taken as it arrives). nullptr with the reason when
    // it is larger than the spool (TooLarge), when the room is taken (Full),
    // or when the file cannot be made (Failed, `err` says why).
    std::unique_ptr<SpoolFile> Open(int64_t declared, Refusal& refusal, std::string& err);

    int64_t Capacity() const { return room_->capacity; }
    int64_t Used() const { return room_->used.load(std::memory_order_relaxed); }

    // The bytes taken by the files in use; shared with them, so that a file
    // that outlives the spool gives its room back safely.
    struct Room {
        explicit Room(int64_t cap) : capacity(cap) {}
        const int64_t capacity;
        std::atomic<int64_t> used{0};
        bool Take(int64_t n);
        void Give(int64_t n) { used.fetch_sub(n, std::memory_order_relaxed); }
    };

private:
    std::string dir_;
    std::shared_ptr<Room> room_;
};

class SpoolFile final : public http::BodyFile {
public:
    SpoolFile(std::shared_ptr<UploadSpool::Room> room, int fd, int64_t reserved);
    ~SpoolFile() override;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    int Fd() const override { return fd_; }
    int64_t Size() const override { return size_; }

    // Appends bytes; false when there is no room left for them (Full()
    // then says so) or the write failed (`err`).
    bool Write(const char* data, size_t len, std::string& err);
    bool Full() const { return full_; }

private:
    std::shared_ptr<UploadSpool::Room> room_;
    int fd_;
    int64_t size_ = 0;
    int64_t reserved_;
    bool full_ = false;
};

}  // namespace route
