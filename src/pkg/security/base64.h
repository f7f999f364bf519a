#pragma once
// Base64 (RFC 4648) in the two alphabets the service meets: the standard one,
// padded, for encrypted passwords, and the URL-safe one without padding for
// token segments.
#include <string>
#include <string_view>

namespace security {

std::string Base64Encode(std::string_view data);
// Standard alphabet with padding. Line breaks (CR, LF) are skipped; any other
// character outside the alphabet, a wrong length or misplaced padding fails.
bool Base64Decode(std::string_view text, std::string& out);

std::string Base64URLEncode(std::string_view data);
// URL-safe alphabet without padding; a length of 1 mod 4 or any other
// character fails.
bool Base64URLDecode(std::string_view text, std::string& out);

}  // namespace security
