#pragma once
#include <string>
#include <vector>

namespace environment {

// Addresses of the host's up interfaces (loopback included), in the order the
// system lists them; IPv6 addresses included, other kinds as empty entries.
std::vector<std::string> GetLocalIPs();

// Whether an entry of GetLocalIPs has an IPv4 form (plain or IPv4-mapped).
bool IsIPv4(const std::string& addr, std::string& dotted);

}  // namespace environment
