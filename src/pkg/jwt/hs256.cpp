#include "pkg/jwt/hs256.h"

#include <jwt.h>

namespace jwtsig {

bool VerifyHS256(const std::string& token, std::string_view key) {
    if (key.empty()) return false;
    jwt_t* decoded = nullptr;
    int rc = jwt_decode(&decoded, token.c_str(), reinterpret_cast<const unsigned char*>(key.data()),
                        static_cast<int>(key.size()));
    // The caller has checked the header already; the library must agree that
    // it verified an HS256 signature and nothing else.
    bool ok = rc == 0 && decoded != nullptr && jwt_get_alg(decoded) == JWT_ALG_HS256;
    if (decoded != nullptr) jwt_free(decoded);
    return ok;
}

}  // namespace jwtsig
