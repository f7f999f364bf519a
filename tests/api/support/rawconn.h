#pragma once
// A client connection over a plain socket: it sends bytes exactly as given
// (no HTTP client framing the requests for us) and parses answers itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// A wait that only a hang runs past: a sanitized build on a loaded machine
// runs 3-10 times slower, and a test that waits for an event must not fail
// for that.
inline constexpr std::chrono::seconds kHangBound{30};

// Looks at `done` until it holds or `bound` has passed (at least once, and
// once more after the bound); whether it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kHangBound);

// Bytes that arrived on the server's side of the loopback port's open
// connections and that the server has not read yet (the kernel's receive
// queues): 0 once the server has taken everything its clients sent.
int64_t UnreadByServer(int port);

// One answer as read off the wire.
struct Answer {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// A socket connected to the loopback port, from the loopback address `from`
// when one is given, with a receive buffer of `receiveBuffer` bytes when above
// 0; -1 when it could not connect.
int ConnectFrom(int port, const std::string& from, int receiveBuffer = 0);

// Posts `body` to the echo route `path` on a connection of its own, from
// `from`, and reads the answer within `wait`: true when it is 200 with
// `body` back exactly.
bool Echoes(int port, const std::string& from, const std::string& path, const std::string& body,
            std::chrono::milliseconds wait);

class Conn {
public:
    // Connects to the loopback port, from the loopback address `from` when
    // one is given (127.0.x.y: the service counts connections per address),
    // with a receive buffer of `receiveBuffer` bytes when above 0.
    explicit Conn(int port, const std::string& from = "", int receiveBuffer = 0);
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool Connected() const { return connected_; }
    // The socket, for a client that speaks over it itself (TLS).
    int Fd() const { return fd_; }
    // Whether everything sent has reached the server's side (its kernel
    // acknowledged it): a byte may still be on its way when the server's
    // receive queues look empty.
    bool Delivered() const;

    // Sends everything; false when the server stopped taking bytes.
    bool Send(const std::string& data);
    // Every later Send goes out at once (small writes are not gathered),
    // and one the server takes nothing of for `wait` fails.
    void SendAtOnce(std::chrono::milliseconds wait);
    // Ends the sending side: the server reads the end of the stream, and
    // its answers can still be read.
    void EndSending();
    // Ends the connection from this side (a reset when bytes arrived that
    // were not taken); what the server still writes to it fails.
    void Close();

    // The next answer, read within `wait`; nullopt when none came. The
    // answer to HEAD has no body whatever its length says, nor has an
    // interim (1xx), 204 or 304 answer.
    std::optional<Answer> Read(std::chrono::milliseconds wait = kHangBound, bool headOnly = false);

    // True when the server has closed the connection (nothing more came
    // within `wait` and the end was seen); false when it is still open.
    bool ClosedByServer(std::chrono::milliseconds wait = kHangBound);
    // True when the connection is open and nothing has arrived on it that
    // was not read; asked at once, without waiting.
    bool Quiet();
    // Bytes that arrived beyond the answers read so far, within `wait`.
    std::string Extra(std::chrono::milliseconds wait = std::chrono::milliseconds(300));
    // Takes at most `max` bytes that arrive within `wait`, as a slow reader
    // does; they count as arrived (Read and Extra see them). False once the
    // server has closed the connection.
    bool TakeSome(size_t max, std::chrono::milliseconds wait);
    // Bytes that arrived and that Read has not taken yet.
    size_t Arrived() const { return buf_.size(); }
    // True once the server has closed or reset the connection, even while
    // bytes it sent still wait in this side's buffer to be taken.
    bool EndedByServer() const;

private:
    // Reads what arrives before the deadline, at most `max` bytes; false on
    // end, error or time out.
    bool Fill(std::chrono::steady_clock::time_point deadline, size_t max = 65536);

    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buf_;
};

// Whether everything sent on `conns` reached the server and the server
// read it (its I/O thread may not have taken it up yet).
bool ReadByServer(int port, const std::vector<std::unique_ptr<Conn>>& conns);

}  // namespace harness
