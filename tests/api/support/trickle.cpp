#include "trickle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <list>

#include "harness.h"

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// The gap between two bytes of a trickled reply: 2 bytes a second.
constexpr auto kByteGap = std::chrono::milliseconds(500);
// How often the thread looks at the stop and at replies due a byte.
constexpr int kPollMs = 20;
// Reply bytes held per connection before the store is read again.
constexpr size_t kHeld = 64 << 10;

int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes all of `data` to a blocking socket; false when the peer has gone.
bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// One client connection and its own connection to the store.
struct Pair {
    int client = -1;
    int store = -1;
    std::string down;          // reply bytes read from the store, not yet passed on
    bool storeDone = false;    // the store has closed its side
    Clock::time_point nextByte{};
    ~Pair() {
        if (client >= 0) ::close(client);
        if (store >= 0) ::close(store);
    }
};

}  // namespace

TrickleProxy::TrickleProxy(const std::string& upstream) {
    const auto colon = upstream.rfind(':');
    if (colon == std::string::npos) return;
    upstreamPort_ = std::stoi(upstream.substr(colon + 1));
    const int port = FreeLoopbackPort();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ < 0) return;
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 512) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    endpoint_ = "127.0.0.1:" + std::to_string(port);
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

TrickleProxy::~TrickleProxy() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    if (listener_ >= 0) ::close(listener_);
}

void TrickleProxy::Run(std::stop_token stop) {
    std::list<Pair> pairs;  // closed with the thread's end, however it ends
    std::vector<char> buf(kHeld);
    std::vector<pollfd> fds;
    std::vector<Pair*> of;  // the pair of each entry of fds (nullptr: the listener)
    while (!stop.stop_requested()) {
        fds.assign(1, pollfd{listener_, POLLIN, 0});
        of.assign(1, nullptr);
        for (auto& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            of.push_back(&p);
            if (!p.storeDone && p.down.size() < kHeld) {
                fds.push_back({p.store, POLLIN, 0});
                of.push_back(&p);
            }
        }
        ::poll(fds.data(), fds.size(), kPollMs);
        std::vector<Pair*> ended;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Pair* p = of[i];
            if (p == nullptr) {
                while (true) {
                    const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) break;
                    ++accepted_;
                    auto& np = pairs.emplace_back();
                    np.client = c;
                    np.store = ConnectTo(upstreamPort_);
                    if (np.store < 0) pairs.pop_back();
                }
                continue;
            }
            const bool fromClient = fds[i].fd == p->client;
            const ssize_t n = ::recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                if (fromClient) ended.push_back(p);
                else p->storeDone = true;
                continue;
            }
            if (n < 0) continue;
            if (fromClient) {
                if (!SendAll(p->store, buf.data(), static_cast<size_t>(n))) ended.push_back(p);
            } else {
                p->down.append(buf.data(), static_cast<size_t>(n));
            }
        }
        // Replies go on: whole, or a byte at its time.
        const auto now = Clock::now();
        for (auto& p : pairs) {
            if (p.down.empty()) {
                if (p.storeDone) ended.push_back(&p);
                continue;
            }
            size_t n = p.down.size();
            if (trickle_.load()) {
                if (now < p.nextByte) continue;
                n = 1;
                p.nextByte = now + kByteGap;
            }
            if (!SendAll(p.client, p.down.data(), n)) {
                ended.push_back(&p);
                continue;
            }
            p.down.erase(0, n);
        }
        for (Pair* p : ended) pairs.remove_if([p](const Pair& q) { return &q == p; });
    }
}

}  // namespace harness
