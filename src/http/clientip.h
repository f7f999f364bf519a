#pragma once
// The client address: the connection's peer, or a forwarded address when the
// peer is one of the configured trusted proxies.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Request;

// An IPv4 or IPv6 address; IPv4-mapped IPv6 addresses count as IPv4.
struct IPAddr {
    bool v4 = false;
    std::array<uint8_t, 16> b{};  // IPv4 uses the first 4 bytes
};

// Parses a bare address (no port, no zone). False when it is not an address.
bool ParseIP(std::string_view text, IPAddr& out);

// Addresses and CIDR ranges of the proxies whose forwarded headers count.
class ProxySet {
public:
    // Adds every entry ("10.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"). Returns
    // "" or an error naming the first entry that is neither; the valid ones
    // are kept either way.
    std::string Parse(const std::vector<std::string>& entries);
    bool Contains(const IPAddr& ip) const;
    bool Empty() const { return nets_.empty(); }

private:
    struct Net {
        IPAddr base;
        int bits = 0;
    };
    std::vector<Net> nets_;
};

// The client address of a request: `peer` is the connection's remote address
// (without port), `forwardedFor` and `realIP` the X-Forwarded-For and
// X-Real-IP headers (empty when absent).
std::string ResolveClientIP(std::string_view peer, std::string_view forwardedFor, std::string_view realIP,
                            const ProxySet& trusted);
// The same for a request, from its peer and headers, with the engine's
// trusted proxies.
std::string ClientIPOf(const Request& req);

// The key a client address is counted by where clients share (connections
// per address, the rooms bodies and uploads take): an IPv4 address as it
// is, an IPv6 address by its /64 ("2001:db8:1:2::/64"), since one host or
// site holds a whole /64; "" when `address` is none.
std::string ClientKey(std::string_view address);

// The trusted proxies the engine uses (set once by Setup from the configuration).
const ProxySet& TrustedProxies();
void SetTrustedProxies(ProxySet set);

}  // namespace http
