#pragma once
// Where uploads wait while they arrive: one unlinked temporary file per
// upload in one folder, and a room that bounds the bytes all of them take
// there together and each client's share of it. The connection's I/O thread
// writes an upload as it comes; the handler reads it once whole. A file goes
// away with its descriptor, so nothing is left on disk whatever becomes of
// the request or the process.
#include <algorithm>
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

    // Answers that wait for their clients take at most this part of the
    // spool, so that uploads always keep the rest; and one client (user,
    // address) at most an eighth of that part (its share of the spool when
    // that is less), so that a few accounts whose connections take nothing
    // leave the others' answers their room.
    static constexpr int64_t AnswerRoom(int64_t capacity) { return capacity / 2; }
    static constexpr int64_t AnswerShare(int64_t capacity, int64_t share) {
        return std::min(AnswerRoom(capacity) / 8, share);
    }

    // "" when a file can be made in the folder, else why not.
    std::string Check() const;

    enum class Refusal { None, TooLarge, Full, Failed };
    // A file for an upload of `holder` that declares `declared` bytes (-1:
    // not known), which takes its room as its bytes arrive. nullptr with the
    // reason when it is larger than a client may hold (TooLarge); when the
    // client's share could not hold it as it stands, the room could not and
    // the client would hold more than its fair part of it with it, the
    // user's uploads in flight would declare more than a share together, or
    // the descriptors run short (Full); or when the file cannot be made
    // (Failed, `err` says why). Its room is taken up to a step ahead of its
    // bytes, never past what it declared.
    std::unique_ptr<SpoolFile> Open(const Holder& holder, int64_t declared, Refusal& refusal, std::string& err);
    // The same for an answer of `size` bytes that waits for its client:
    // within the answers' part of the spool and the client's share of it,
    // and within the spool and the client's share as an upload is.
    std::unique_ptr<SpoolFile> OpenAnswer(const Holder& holder, int64_t size, Refusal& refusal, std::string& err);
    // False when `user` holds so much of the answers' part already that an
    // answer of `smallest` bytes would not fit in their share of it.
    bool MayPark(int32_t user, int64_t smallest) const;

private:
    std::unique_ptr<SpoolFile> Make(std::unique_ptr<Room::Claim> claim, std::unique_ptr<Room::Claim> answers,
                                    int64_t declared, Refusal& refusal, std::string& err);

    std::string dir_;
    std::shared_ptr<Room> room_;
    std::shared_ptr<Room> answers_;  // the part answers may take, within room_
    std::shared_ptr<Descriptors> descriptors_;
};

class SpoolFile final : public http::BodyFile {
public:
    // Owns `fd`, counted in `descriptors`; `answers`: an answer's claim on
    // the answers' part, beside its claim on the spool; `declared`: the
    // bytes the upload declared (-1: not known).
    SpoolFile(std::unique_ptr<Room::Claim> claim, int fd, std::shared_ptr<Descriptors> descriptors,
              std::unique_ptr<Room::Claim> answers = nullptr, int64_t declared = -1);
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

    // Its room in the spool.
    Room::Claim& Hold() { return *claim_; }

private:
    std::unique_ptr<Room::Claim> claim_;
    std::unique_ptr<Room::Claim> answers_;
    int fd_;
    std::shared_ptr<Descriptors> descriptors_;
    int64_t size_ = 0;
    const int64_t declared_;
};

}  // namespace net
