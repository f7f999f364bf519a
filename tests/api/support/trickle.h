#pragma once
// A loopback proxy in front of an object store: requests go through at
// once, and replies too until it is told to trickle; then every connection's
// replies pass at 2 bytes a second, so that no read of the store's client
// waits long enough to stall, yet no reply ends. It serves on one thread,
// which the destructor stops and joins, closing every socket it opened.
#include <atomic>
#include <string>
#include <thread>

namespace harness {

class TrickleProxy {
public:
    // `upstream`: "127.0.0.1:port" of the store.
    explicit TrickleProxy(const std::string& upstream);
    ~TrickleProxy();
    TrickleProxy(const TrickleProxy&) = delete;
    TrickleProxy& operator=(const TrickleProxy&) = delete;

    // "127.0.0.1:port" once it listens; "" when it could not.
    const std::string& Endpoint() const { return endpoint_; }
    // Replies, those under way included, trickle from now on (or no more).
    void Trickle(bool on) { trickle_.store(on); }
    // Connections it has taken so far.
    int Accepted() const { return accepted_.load(); }

private:
    void Run(std::stop_token stop);

    int listener_ = -1;
    int upstreamPort_ = 0;
    std::string endpoint_;
    std::atomic<bool> trickle_{false};
    std::atomic<int> accepted_{0};
    std::jthread thread_;  // last: started once the rest is set
};

}  // namespace harness
