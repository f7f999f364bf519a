#include "net/outbox.h"

#include "logger/logger.h"
#include "net/answer.h"
#include "net/spool.h"
#include "net/tcp_acked.h"

namespace net {

namespace asio = boost::asio;

namespace {

// Most seconds of the send rate that bytes a client took ahead pay for; an
// answer that waits in the spool holds a file there for as long, so there
// fewer: still more than the longest pause of a reader at twice the rate
// (about half a minute, see Watch), less than the minute a client that
// takes nothing would otherwise hold its file for.
constexpr auto kSendAhead = std::chrono::seconds(60);
constexpr auto kSendAheadFromFile = std::chrono::seconds(40);

}  // namespace

std::unique_ptr<Answer> Busy(const Holder& holder, int64_t bytes) {
    http::Response busy;
    busy.status = 503;
    busy.headers.emplace_back("Retry-After", "10");
    busy.close = true;
    logger::Warn("answer spool refused",
                 {logger::Str("client", holder.address), logger::Int("user", holder.user), logger::Int("bytes", bytes)});
    return std::make_unique<Answer>(std::move(busy));
}

std::unique_ptr<Answer> Park(std::unique_ptr<Answer> answer, bool headOnly, UploadSpool& spool, const Holder& holder) {
    const size_t size = answer->Sendable();
    if (headOnly || size <= kAnswerInMemory) return answer;
    UploadSpool::Refusal refusal;
    std::string err;
    auto file = spool.OpenAnswer(holder, static_cast<int64_t>(size), refusal, err);
    if (file && answer->MoveBodyTo(std::move(file), err)) return answer;
    // One larger than any client may hold there waits in memory, as it
    // would with no spool at all.
    if (!file && refusal == UploadSpool::Refusal::TooLarge) return answer;
    // The client has its whole share waiting already (or the answers' part
    // is full): it may ask again once it has taken what it holds.
    if (!file && refusal == UploadSpool::Refusal::Full) return Busy(holder, static_cast<int64_t>(size));
    logger::Error("answer spool failed", {logger::Err(err)});
    return answer;
}

void Outbox::Put(std::string text) {
    Clear();
    text_ = std::move(text);
    out_.assign(1, asio::buffer(text_));
    first_ = true;
}

void Outbox::Put(std::string_view text) {
    Clear();
    out_.assign(1, asio::buffer(text.data(), text.size()));
    first_ = true;
}

void Outbox::Put(std::unique_ptr<Answer> answer, bool keepAlive, bool headOnly, std::chrono::seconds idle,
                 unsigned keepAliveMax, bool http10) {
    Clear();
    answer_ = std::move(answer);
    out_ = answer_->Buffers(keepAlive, headOnly, idle, keepAliveMax, http10);
    fromFile_ = !headOnly && answer_->File() != nullptr && answer_->Sendable() > 0;
    first_ = true;
}

const std::vector<asio::const_buffer>* Outbox::Next(bool& failed) {
    failed = false;
    sent_ = 0;
    if (first_) {
        first_ = false;
        return &out_;
    }
    if (!fromFile_ || offset_ >= answer_->Sendable()) return nullptr;
    const size_t n = std::min(kPiece, answer_->Sendable() - offset_);
    if (!piece_) piece_ = std::make_unique<char[]>(kPiece);
    if (!answer_->File()->ReadAt(static_cast<int64_t>(offset_), piece_.get(), n)) {
        logger::Error("answer spool failed", {logger::Err("cannot read the answer back from its file")});
        failed = true;
        return nullptr;
    }
    offset_ += n;
    out_.assign(1, asio::buffer(piece_.get(), n));
    return &out_;
}

void Outbox::Clear() {
    answer_.reset();
    std::string().swap(text_);
    out_.clear();
    first_ = fromFile_ = false;
    offset_ = 0;
    piece_.reset();
}

// The rate counts what the client's TCP acknowledged, looked up each tick.
// A write completes only when the kernel has room again, and with a send
// buffer of a few megabytes that comes once much of it drained: a client
// taking 100 KiB/s showed nothing for longer than the window. Smaller
// writes would not help, as the kernel wakes us as late; the unsent queue
// against what we wrote would, but TLS hides how many bytes went on the
// wire, and the acknowledged count includes them.
//
// A client's kernel acknowledges in bursts even so: it takes what fits in
// its buffer, and lets more come only once its reader freed a good part of
// it, which the sender learns at growing intervals; a reader at 8 KiB/s
// shows nothing for 15 s, one at 2 KiB/s for half a minute. Bytes a client
// took ahead of the rate therefore pay for the seconds to come, up to
// kSendAhead of them (kSendAheadFromFile for an answer that waits in the
// spool: what its kernel took on its own pays for that file no longer).
void Outbox::Watch(int64_t minRate, std::chrono::seconds window, int fd) {
    rate_.Start(minRate, window, fromFile_ ? kSendAheadFromFile : kSendAhead);
    sent_ = 0;
    acked_ = BytesAcked(fd);
}

void Outbox::Progress(size_t total) {
    // Without the acknowledged count, what the kernel took.
    if (acked_ < 0) rate_.Add(total - sent_);
    sent_ = total;
}

bool Outbox::Tick(int fd) {
    CountAcked(fd);
    return rate_.Tick();
}

void Outbox::CountAcked(int fd) {
    if (acked_ < 0) return;
    const int64_t now = BytesAcked(fd);
    if (now < acked_) return;
    rate_.Add(static_cast<size_t>(now - acked_));
    acked_ = now;
}

}  // namespace net
