#pragma once
// An answer as it goes on the wire: its head, and its body as the buffers
// one write sends. Built on the worker that ran the handler, written by the
// connection's I/O thread. Only the engine's connection code includes this.
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <chrono>
#include <memory>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace net {

class SpoolFile;

// The status line, the answer's headers sorted by name (a header added
// twice keeps its order), and the headers of the engine: Date, the
// connection's fate, the body's type and length. `length` is the body's
// (also for HEAD, whose body is not sent); 1xx, 204 and 304 answers carry
// neither body nor length. `http10`: the request was HTTP/1.0, whose
// client keeps its connection only when told so in Connection.
std::string AnswerHead(const http::Response& res, size_t length, bool keepAlive, std::chrono::seconds idle,
                       unsigned keepAliveMax, bool http10 = false);

// An answer of the engine's own, before any handler: the connection ends
// with it. `headers`: further header lines, each ending in CRLF.
std::string BareAnswer(int status, std::string_view headers = {});

// The answer to a request whose handling failed outside the handler's own
// recovery: logged, an empty 500, and the connection closes.
http::Response Failed(const std::exception& e);

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Whether an answer of this status carries a body.
bool StatusHasBody(int status);

// A handler's answer, ready to be written: the response (whose source, if
// any, keeps the parts alive), its body as buffers or in a file, and its head.
class Answer {
public:
    explicit Answer(http::Response res);
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    // Takes the body's parts from the source (on the worker, which may
    // block on what the source reads).
    void Collect();
    const http::Response& Res() const { return res_; }
    // The body's length as declared.
    size_t Length() const { return length_; }
    // The body's bytes that go out: its length, or less when the source
    // gave less.
    size_t Sendable() const { return std::min(length_, total_); }
    // The source gave less than it declared: the client is left to see the
    // connection end.
    bool SourceGaveLess() const { return total_ < length_; }

    // Writes the body to `file` and lets go of its memory; false, with the
    // body as it was, when the file refused its bytes (`err` says why when
    // the write failed rather than its room).
    bool MoveBodyTo(std::unique_ptr<SpoolFile> file, std::string& err);
    // The file the body waits in; nullptr while it is in memory.
    const SpoolFile* File() const { return file_.get(); }

    // The head and, unless `headOnly`, the body held in memory: the buffers
    // to write, valid while this answer is kept. A body in a file is read
    // from it after them.
    const std::vector<boost::asio::const_buffer>& Buffers(bool keepAlive, bool headOnly, std::chrono::seconds idle,
                                                           unsigned keepAliveMax, bool http10 = false);

private:
    void Add(std::string_view part);

    http::Response res_;
    size_t length_ = 0;  // declared
    size_t total_ = 0;   // what the body holds
    std::vector<boost::asio::const_buffer> parts_;
    std::vector<std::string> blocks_;  // their bytes never move: each is reserved whole, and moves keep them
    std::unique_ptr<SpoolFile> file_;
    std::string head_;
    std::vector<boost::asio::const_buffer> out_;
};

}  // namespace net
