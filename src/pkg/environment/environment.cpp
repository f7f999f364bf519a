/*
 * Reads the host's network addresses and normalizes IPv4 text. GetLocalIPs walks the getifaddrs
 * list, keeps entries of interfaces that are up and carry an IPv4 or IPv6 address, and writes each
 * in text form; IsIPv4 takes such text and gives the dotted IPv4 form when there is one.
 */
#include "pkg/environment/environment.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "logger/logger.h"

namespace environment {

std::vector<std::string> GetLocalIPs() {
    std::vector<std::string> out;
    struct ifaddrs* list = nullptr;
    // On failure the error is logged and an empty list returned; nothing was allocated, so there
    // is nothing to free.
    if (getifaddrs(&list) != 0) {
        logger::Error("list network interfaces failed", {logger::Err(std::strerror(errno))});
        return out;
    }
    for (auto* a = list; a; a = a->ifa_next) {
        if (!(a->ifa_flags & IFF_UP)) continue;
        if (!a->ifa_addr) continue;
        char buf[INET6_ADDRSTRLEN] = {0};
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
            out.emplace_back(buf);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf, sizeof buf);
            out.emplace_back(buf);
        }
        // Link-layer entries (AF_PACKET) describe the interface itself, not an IP address.
    }
    freeifaddrs(list);
    return out;
}

bool IsIPv4(const std::string& addr, std::string& dotted) {
    in_addr v4{};
    if (inet_pton(AF_INET, addr.c_str(), &v4) == 1) {
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &v4, buf, sizeof buf);
        dotted = buf;
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
        dotted = buf;
        return true;
    }
    return false;
}

}  // namespace environment
