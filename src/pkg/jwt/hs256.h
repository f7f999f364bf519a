#pragma once
// Signature check of a compact HS256 token by the JWT library. Kept apart from
// the `jwt` namespace: the library's C header declares a global `struct jwt`.
#include <string>
#include <string_view>

namespace jwtsig {

// True when the library decodes the token and its HS256 signature verifies
// under key. The library compares signatures in constant time.
bool VerifyHS256(const std::string& token, std::string_view key);

}  // namespace jwtsig
