#pragma once
// What waits for one client to take it, and whether the client keeps up:
// the connection's send side. An answer larger than a small buffer waits in
// a spool file rather than in memory (made so on the worker, see Park), and
// goes out from there a piece at a time. Only the engine's connection code
// includes this.
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/rate.h"
#include "net/room.h"

namespace net {

class Answer;
class UploadSpool;

// Answers up to this size wait for their client in memory; a larger one in
// the spool, so that what slow readers have not taken does not sit in memory.
inline constexpr size_t kAnswerInMemory = 256 << 10;

// On the worker, once the handler is done: a large answer's body moves to a
// spool file under its client's share (`holder`) of the answers' part of
// the spool (UploadSpool::OpenAnswer). The answer to send: this one, or a
// refusal (503) when the client holds its whole share already (or the part,
// or the spool, is full). A body larger than a share, or a file that cannot
// be written, leaves the body in memory.
std::unique_ptr<Answer> Park(std::unique_ptr<Answer> answer, bool headOnly, UploadSpool& spool, const Holder& holder);
// That refusal (503, Retry-After) for `holder`, logged with the `bytes` it asked for.
std::unique_ptr<Answer> Busy(const Holder& holder, int64_t bytes);

class Outbox {
public:
    // Bytes of a file's body each write takes.
    static constexpr size_t kPiece = 64 << 10;

    // An answer of the engine's own: a refusal before any handler, or
    // 100 Continue (a view of text that outlives the connection).
    void Put(std::string text);
    void Put(std::string_view text);
    // A handler's answer, its head said as given.
    void Put(std::unique_ptr<Answer> answer, bool keepAlive, bool headOnly, std::chrono::seconds idle,
             unsigned keepAliveMax, bool http10);
    // The buffers of the next write, valid until the write completes;
    // nullptr once all has gone, or when a file could not be read (`failed`).
    const std::vector<boost::asio::const_buffer>* Next(bool& failed);
    // Lets go of what was sent.
    void Clear();
    const Answer* Current() const { return answer_.get(); }

    // The rate at which the client takes what is sent, from the start of an
    // answer (see Watch in the .cpp for what counts); after Put.
    void Watch(int64_t minRate, std::chrono::seconds window, int fd);
    // The system took `total` bytes of the write under way.
    void Progress(size_t total);
    // A second has passed; false when the client fell behind.
    bool Tick(int fd);

private:
    void CountAcked(int fd);

    std::unique_ptr<Answer> answer_;
    std::string text_;
    std::vector<boost::asio::const_buffer> out_;
    bool first_ = false;     // out_ holds the first write, not yet given
    bool fromFile_ = false;  // the body follows from the answer's file
    size_t offset_ = 0;      // ... its bytes given so far
    std::unique_ptr<char[]> piece_;

    RateMeter rate_;
    size_t sent_ = 0;     // bytes of the write under way the system took
    int64_t acked_ = -1;  // the client's acknowledged bytes at the last look; -1: unknown
};

}  // namespace net
