/*
 * Works out the address a request comes from and the key used to group clients. ParseIP turns text
 * into a 16-byte IPAddr, and an IPv4-mapped IPv6 address becomes plain IPv4. ProxySet keeps CIDR
 * ranges and tests membership by prefix bits. ResolveClientIP takes the peer address and reads
 * X-Forwarded-For or X-Real-IP only when the peer lies inside the trusted set. The set is held in
 * g_trusted, and SetTrustedProxies replaces it as a whole.
 */
#include "http/clientip.h"

#include "http/message.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace http {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The ::ffff:0:0/96 prefix that marks an IPv4-mapped IPv6 address.
const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The set is built before the server starts and only read afterwards.
std::shared_ptr<const ProxySet> g_trusted = std::make_shared<ProxySet>();

}  // namespace

bool ParseIP(std::string_view text, IPAddr& out) {
    // Text longer than 64 characters is refused before it is copied. The presence of ':' decides
    // between IPv4 and IPv6 parsing.
    if (text.empty() || text.size() > 64) return false;
    std::string s(text);
    out = IPAddr{};
    if (s.find(':') == std::string::npos) {
        in_addr a4{};
        if (inet_pton(AF_INET, s.c_str(), &a4) != 1) return false;
        out.v4 = true;
        std::memcpy(out.b.data(), &a4, 4);
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, s.c_str(), &a6) != 1) return false;
    if (std::memcmp(&a6, kMappedPrefix, 12) == 0) {
        out.v4 = true;
        std::memcpy(out.b.data(), reinterpret_cast<const uint8_t*>(&a6) + 12, 4);
        return true;
    }
    std::memcpy(out.b.data(), &a6, 16);
    return true;
}

// An entry without '/' is a single host with all 32 or 128 bits. The prefix may have at most three
// digits, so the number cannot overflow.
std::string ProxySet::Parse(const std::vector<std::string>& entries) {
    std::string firstErr;
    for (const auto& raw : entries) {
        std::string_view e = Trim(raw);
        Net n;
        auto slash = e.find('/');
        std::string_view addr = e.substr(0, slash);
        bool ok = ParseIP(addr, n.base);
        int maxBits = n.base.v4 ? 32 : 128;
        n.bits = maxBits;
        if (ok && slash != std::string_view::npos) {
            std::string_view bits = e.substr(slash + 1);
            // A range on an IPv4-mapped base is given in IPv6 bits.
            bool mapped = n.base.v4 && addr.find(':') != std::string_view::npos;
            int v = 0;
            ok = !bits.empty() && bits.size() <= 3;
            for (char c : bits) {
                if (c < '0' || c > '9') ok = false;
                else v = v * 10 + (c - '0');
            }
            if (mapped) {
                ok = ok && v >= 96 && v <= 128;
                v -= 96;
            } else {
                ok = ok && v <= maxBits;
            }
            n.bits = v;
        }
        if (!ok) {
            if (firstErr.empty()) firstErr = "invalid trusted proxy: \"" + raw + "\"";
            continue;
        }
        nets_.push_back(n);
    }
    return firstErr;
}

// Families must match. For /20, the check compares 2 whole bytes and then the top 4 bits of byte 2
// under mask 0xf0. A /0 range matches every address of its family.
bool ProxySet::Contains(const IPAddr& ip) const {
    for (const auto& n : nets_) {
        if (n.base.v4 != ip.v4) continue;
        int full = n.bits / 8, rest = n.bits % 8;
        if (std::memcmp(n.base.b.data(), ip.b.data(), full) != 0) continue;
        if (rest) {
            uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
            if ((n.base.b[full] & mask) != (ip.b[full] & mask)) continue;
        }
        return true;
    }
    return false;
}

namespace {

// Walks a forwarded-address header right to left: the first entry that is
// not a trusted proxy, or the left-most when all are; nothing once an entry
// is not an address.
bool FromHeader(std::string_view header, const ProxySet& trusted, std::string& out) {
    if (header.empty()) return false;
    std::vector<std::string_view> items;
    size_t start = 0;
    while (true) {
        auto comma = header.find(',', start);
        items.push_back(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    for (size_t i = items.size(); i-- > 0;) {
        std::string_view item = Trim(items[i]);
        IPAddr ip;
        if (!ParseIP(item, ip)) return false;
        if (i == 0 || !trusted.Contains(ip)) {
            out.assign(item);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ResolveClientIP(std::string_view peer, std::string_view forwardedFor, std::string_view realIP,
                            const ProxySet& trusted) {
    // A scoped IPv6 peer ("fe80::1%eth0") is known by its address.
    if (auto pct = peer.find('%'); pct != std::string_view::npos) peer = peer.substr(0, pct);
    IPAddr peerIP;
    // A peer that does not parse gives "".
    if (!ParseIP(peer, peerIP)) return "";
    // Forwarded headers count only when the peer is trusted. X-Forwarded-For wins over X-Real-IP,
    // and a header entry is returned as written.
    if (!trusted.Empty() && trusted.Contains(peerIP)) {
        std::string out;
        if (FromHeader(forwardedFor, trusted, out)) return out;
        if (FromHeader(realIP, trusted, out)) return out;
    }
    // Peers on a dual-stack socket arrive IPv4-mapped; log and lock them by
    // their IPv4 form.
    if (peerIP.v4 && peer.find(':') != std::string_view::npos) {
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, peerIP.b.data(), buf, sizeof buf);
        return buf;
    }
    return std::string(peer);
}

std::string ClientIPOf(const Request& req) {
    // A missing header becomes an empty view, which FromHeader rejects.
    const std::string* forwardedFor = req.Header("X-Forwarded-For");
    const std::string* realIP = req.Header("X-Real-IP");
    return ResolveClientIP(req.peer, forwardedFor ? *forwardedFor : std::string_view(),
                           realIP ? *realIP : std::string_view(), TrustedProxies());
}

std::string ClientKey(std::string_view address) {
    IPAddr ip;
    // Text that does not parse, including "", is returned unchanged.
    if (!ParseIP(address, ip)) return std::string(address);
    char buf[INET6_ADDRSTRLEN];
    if (ip.v4) {
        inet_ntop(AF_INET, ip.b.data(), buf, sizeof buf);
        return buf;
    }
    // Zeroing the last 8 bytes keeps the /64 prefix, so "2001:db8:1:2:a:b:c:d" becomes
    // "2001:db8:1:2::/64".
    std::fill(ip.b.begin() + 8, ip.b.end(), uint8_t{0});
    inet_ntop(AF_INET6, ip.b.data(), buf, sizeof buf);
    return std::string(buf) + "/64";
}

const ProxySet& TrustedProxies() { return *g_trusted; }

// Replaces the whole set. The set in force before this call is dropped, not merged.
void SetTrustedProxies(ProxySet set) { g_trusted = std::make_shared<const ProxySet>(std::move(set)); }

}  // namespace http
