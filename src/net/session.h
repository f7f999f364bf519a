#pragma once
// One connection, as a small state machine on its I/O thread: it reads a
// request's header, has its checks run when its body needs them, reads the
// body, hands the whole request to a worker, writes the answer the worker
// gives back, and keeps the connection or closes it, each step under a
// wall-clock deadline or rate. Everything of it (wire, parser, buffers,
// timer) is touched on its I/O thread alone. It has at most one read and
// one write pending, and a buffer a pending operation uses is left as it is
// until that operation's completion has come.
//
// Its pieces, each in a file of its own: the body (body_reader.h), the
// send side (outbox.h), the checks and rooms (admission.h), the bytes on the
// wire (wire.h); the closes are in session_close.cpp, a room taken back in
// session_room.cpp. Only the engine's
// connection code includes this.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/message.h"
#include "net/admission.h"
#include "net/body_reader.h"
#include "route/engine.h"
#include "net/outbox.h"
#include "net/places.h"
#include "net/request_reader.h"
#include "net/wire.h"

namespace net {

class Answer;
struct Front;
struct IoThread;

class Session final : public WireEvents, public std::enable_shared_from_this<Session> {
public:
    // `peer`: the client's address; `place`: the address it is counted by;
    // `placed`: it holds a place among the connections in all (a newcomer
    // at that limit holds none until it takes a waiting connection's).
    Session(Front& front, IoThread& io, std::unique_ptr<Wire> wire, std::string peer,
            std::shared_ptr<Places::Address> place, bool placed = true);
    ~Session() override;

    void Start();
    // The server stops: a connection waiting for its client closes; one
    // whose request is with a worker or whose answer is being written
    // closes after it.
    void Stop();
    // The stop's grace is over: the connection closes at once, without its
    // answer (one being written is dropped).
    void Cut();

    // At a limit, on the thread of `at`: the connection there that gives
    // its place (Places::GiverOfPlace) closes without an answer (an idle one
    // over TLS after its close_notify), and its place goes to `heir`, which
    // then starts. False when none such waits.
    static bool MakeRoom(IoThread& io, const Places::Victim& at, std::shared_ptr<Session> heir);
    // A newcomer that found no place: closed unread, never started.
    void TurnAway();
    // A newcomer whose address holds all the places it may, none of them
    // waiting on its client (counted as refused in its address already): it
    // starts on its thread, and its first request is answered 503 with
    // Retry-After, the connection closing after it.
    void StartRefused();
    bool Placed() const { return placed_; }
    // The client address it is counted by.
    const std::string& Address() const { return place_->key; }
    const std::shared_ptr<Places::Address>& Place() const { return place_; }

private:
    using Clock = std::chrono::steady_clock;
    using ErrorCode = boost::system::error_code;

    // A refused or unread request's connection lingers this long at most,
    // and less once the client has sent nothing for kLingerQuiet.
    static constexpr auto kLingerTime = std::chrono::seconds(5);
    static constexpr auto kLingerQuiet = std::chrono::seconds(2);
    // Over TLS, the most of it decrypted: past this, what the client sends
    // is dropped as it comes, undecrypted, as over plain HTTP.
    static constexpr size_t kLingerDecrypted = size_t{4} << 20;
    // The most a close_notify of an idle connection may take to go out.
    static constexpr auto kNotifyTime = std::chrono::seconds(2);

    // Where the connection stands; the timer and every completion look here.
    enum class State {
        Handshake,  // TLS handshake, by the header deadline
        Idle,       // no byte of the next request yet, by the idle deadline
        Header,     // part of a header, by the header deadline
        Admit,      // the route's checks run on a worker before the body is read
        Continue,   // telling the client to send its body, at the send rate
        Body,       // reading the body, at the body rate
        Handler,    // the request is with a worker
        Write,      // writing the answer, at the send rate
        Linger,     // the answer is out; what the client still sends is read and dropped, for a bounded time
        Notify,     // closing over TLS: the close_notify goes out, for a bounded time
        Closed,
    };
    // What the pending read reads into.
    enum class Into { Nothing, Buffer, Body, Scratch };

    // --- the wire's completions
    void OnHandshake(const ErrorCode& ec) override;
    void OnRead(const ErrorCode& ec, size_t n) override;
    void OnWritten(const ErrorCode& ec) override;
    void OnWriteProgress(size_t total) override { out_.Progress(total); }
    void OnNotified() override;

    // --- deadlines
    void Tick();
    void OnTick();

    // --- reading
    void Read(Into into, boost::asio::mutable_buffer buffer);
    void ReadBuffer(size_t n);
    // Gives the pending read up: `then` runs once its completion has come
    // (what it brought is dropped); at once when none is pending.
    void Interrupt(void (Session::*then)());

    // --- the header
    void BeginRequest();
    void ParseHeader();
    size_t ParseUnframed();
    void OnHeader(bool unframed);

    // --- the checks and the body
    void AskAdmission();
    void OnAdmitted(bool admitted, int32_t user, std::unique_ptr<Answer> refusal);
    void Admitted(int32_t user);
    void StartBody();
    void Follow(const BodyReader::Step& step);
    void Recheck();
    void OnRechecked(unsigned request, bool admitted, std::unique_ptr<Answer> refusal);
    void RefuseBody();

    // --- a body whose room is taken back while it arrives (session_room.cpp)
    void WatchRoom();
    void TakenBack(unsigned request, http::BodyState state);
    void AnswerTakenBack();

    // --- the handler
    void Dispatch(http::BodyState body);
    static void Serve(std::shared_ptr<Session> self, std::shared_ptr<http::Request> req, bool headOnly, int32_t user,
                      bool gone);
    void OnAnswer(std::unique_ptr<Answer> answer);

    // --- writing
    void Reply(int status);
    void Refuse(std::unique_ptr<Answer> refusal);
    void SendNext();

    // --- closing (session_close.cpp)
    void EndGently();
    void Linger();
    void Drain();
    void Finish();
    void Notify();
    void Close(bool abort = false);

    // --- waiting on the client (its address's list on this thread, longest first)
    bool Waits(State s) const;
    void To(State s);
    void Evict(std::shared_ptr<Session> heir);

    // A header is read in small steps (most fit the first), so that a
    // connection that waits costs little memory.
    size_t HeaderReadSize() const;

    Front& front_;
    IoThread& io_;
    std::unique_ptr<Wire> wire_;
    boost::asio::steady_timer timer_;
    boost::beast::flat_buffer buf_;
    const std::string peer_;
    const std::shared_ptr<Places::Address> place_;
    const Clock::time_point accepted_;
    bool placed_;  // holds a place among the connections in all

    State state_ = State::Idle;
    Clock::time_point deadline_;  // Handshake, Idle, Header, Linger, Notify
    Clock::time_point heard_;     // Linger: when the client last sent a byte
    size_t lingered_ = 0;         // Linger: bytes read and dropped
    RateMeter rate_;              // Body
    bool keepAlive_ = true;       // the connection serves another request after this one
    bool unread_ = false;         // the client may still be sending bytes of this request
    bool http10_ = false;         // the request is HTTP/1.0: a kept connection is said so in the answer
    unsigned requests_ = 0;       // answered on this connection

    Into reading_ = Into::Nothing;              // the read pending, if any
    void (Session::*afterRead_)() = nullptr;   // what runs once a read given up has completed

    // The request being read.
    std::shared_ptr<http::Request> req_;
    std::optional<RequestParser> parser_;
    size_t headerAt_ = 0;  // bytes of the header block the parser has taken
    route::Engine::BodyPlan plan_;
    BodyRoom room_;  // taken for the body, until it starts
    bool asks_ = false;  // the client waits for 100 Continue
    bool headOnly_ = false;
    BodyReader body_;
    Clock::time_point checked_;       // Body: when the session was last checked
    Clock::time_point verified_;      // Body: when a check last found it live
    bool checking_ = false;           // ... a check is with a worker
    std::unique_ptr<Answer> refusal_;  // Body: the check's answer, sent once the read pending is given up
    http::BodyState takenBack_ = http::BodyState::None;  // Body: how a body whose room was taken back is answered

    // The answer being written.
    Outbox out_;

    // In its address's list of connections on this thread that wait on
    // their client while it does; `refused`: its first request is answered 503.
    Places::Waiter wait_{this};
    // The newcomer this connection's place goes to once it has closed.
    std::shared_ptr<Session> heir_;
};

}  // namespace net
