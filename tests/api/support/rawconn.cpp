/*
 * Drives raw TCP connections to the service on loopback and reads the kernel's view of them. Conn
 * keeps the socket and a buffer of bytes received but not yet taken. Fill is the one place that
 * takes bytes off the socket: it appends to buf_ under a deadline and sets eof_ on end or reset,
 * and Read, ClosedByServer, Extra and TakeSome all go through it. Once eof_ is set, Fill returns
 * false, so later reads see only what is already buffered.
 */
#include "support/rawconn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace harness {

namespace {

std::string Lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    // Sleeps grow 1, 2, 4 ms and so on up to 50 ms, so a quick condition is caught fast without
    // spinning through a long wait.
    auto pause = std::chrono::milliseconds(1);
    while (!done()) {
        // Past the bound, done gets one last look, so an event that landed during the final sleep
        // still counts.
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

int64_t UnreadByServer(int port) {
    int64_t unread = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue ...
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues;
            if (!(fields >> sl >> local >> remote >> state >> queues)) continue;
            const auto colon = local.rfind(':');
            // The local port field is hex; matching it picks the server's sockets on this port,
            // not the clients' ephemeral ends.
            if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
            if (state != "01") continue;  // established: a listener's queue counts connections, not bytes
            // rx_queue, in hex after the colon, is bytes received but not yet read.
            unread += std::stoll(queues.substr(queues.find(':') + 1), nullptr, 16);
        }
    }
    return unread;
}

bool ReadByServer(int port, const std::vector<std::unique_ptr<Conn>>& conns) {
    for (const auto& c : conns)
        if (!c->Delivered()) return false;
    // The client side is checked first: bytes still in flight do not yet show in the server's
    // receive queue.
    return UnreadByServer(port) == 0;
}

int ConnectFrom(int port, const std::string& from, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    bool ok = true;
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (ok && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    return -1;
}

bool Echoes(int port, const std::string& from, const std::string& path, const std::string& body,
            std::chrono::milliseconds wait) {
    Conn c(port, from);
    if (!c.Send("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body))
        return false;
    const auto a = c.Read(wait);
    return a && a->status == 200 && a->body == body;
}

Conn::Conn(int port, const std::string& from, int receiveBuffer) {
    fd_ = ConnectFrom(port, from, receiveBuffer);
    connected_ = fd_ >= 0;
}

Conn::~Conn() {
    if (fd_ >= 0) ::close(fd_);
}

bool Conn::Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void Conn::SendAtOnce(std::chrono::milliseconds wait) {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // SO_SNDTIMEO makes a blocked send fail after wait, which Send reports as false.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void Conn::EndSending() { ::shutdown(fd_, SHUT_WR); }

void Conn::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Marks the end so that Fill stops at once without touching the closed descriptor.
    eof_ = true;
}

std::optional<Answer> Conn::Read(std::chrono::milliseconds wait, bool headOnly) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    size_t head;
    // Gathers bytes until the blank line that ends the head; if the deadline passes first, the
    // result is nullopt and the bytes stay in buf_.
    while ((head = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!Fill(deadline)) return std::nullopt;
    Answer a;
    std::string headText = buf_.substr(0, head);
    buf_.erase(0, head + 4);
    size_t eol = headText.find("\r\n");
    std::string statusLine = headText.substr(0, eol);
    // The three characters after the first space: HTTP/1.1 404 Not Found gives 404.
    a.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    // p sits on the CRLF before each header line; a head with only a status line has no CRLF and
    // yields no headers.
    for (size_t p = eol; p != std::string::npos && p < headText.size();) {
        size_t next = headText.find("\r\n", p + 2);
        std::string line = headText.substr(p + 2, next == std::string::npos ? std::string::npos : next - p - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            size_t v = line.find_first_not_of(' ', colon + 1);
            a.headers.emplace(Lower(line.substr(0, colon)), v == std::string::npos ? "" : line.substr(v));
        }
        p = next;
    }
    if (headOnly || a.status < 200 || a.status == 204 || a.status == 304) return a;
    if (a.headers.count("content-length")) {
        size_t len = std::stoul(a.Header("content-length"));
        // Bytes past len stay in buf_ for the next Read, which keeps pipelined answers apart.
        while (buf_.size() < len)
            if (!Fill(deadline)) return std::nullopt;
        a.body = buf_.substr(0, len);
        buf_.erase(0, len);
    } else {
        // Without a length the body runs to the connection's end.
        while (Fill(deadline)) {
        }
        a.body = std::move(buf_);
        buf_.clear();
    }
    return a;
}

bool Conn::Delivered() const {
    int unacked = 0;
    // TIOCOUTQ gives the bytes still held in this socket's send queue; a failing ioctl counts as
    // not delivered.
    return ::ioctl(fd_, TIOCOUTQ, &unacked) == 0 && unacked == 0;
}

bool Conn::ClosedByServer(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (Fill(deadline)) {
    }
    return eof_;
}

bool Conn::Quiet() {
    if (eof_ || !buf_.empty()) return false;
    char ch;
    const ssize_t n = ::recv(fd_, &ch, 1, MSG_PEEK | MSG_DONTWAIT);
    // EAGAIN on a non-blocking peek means the connection is open with nothing waiting; data (n >
    // 0) or end (n == 0) both make it not quiet.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string Conn::Extra(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (Fill(deadline)) {
    }
    return buf_;
}

bool Conn::TakeSome(size_t max, std::chrono::milliseconds wait) {
    // A single receive of at most max bytes, so the server sees a reader that drains slowly.
    Fill(std::chrono::steady_clock::now() + wait, max);
    return !eof_;
}

bool Conn::EndedByServer() const {
    if (eof_) return true;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return true;
    // A reset closes the socket; a close leaves it waiting for ours.
    return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT;
}

bool Conn::Fill(std::chrono::steady_clock::time_point deadline, size_t max) {
    if (eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // An expired deadline returns false without marking the end, so eof_ still tells a timeout
    // from a close.
    if (left.count() <= 0) return false;
    // The time left goes into SO_RCVTIMEO, so the blocking recv returns by the deadline.
    timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, std::min(max, sizeof tmp), 0);
    // A reset counts as the end, like an orderly close; other errors, including the timeout, leave
    // eof_ unset.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) eof_ = true;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
}

}  // namespace harness
