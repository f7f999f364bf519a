/*
 * Signs requests to the object store under AWS Signature Version 4, using OpenSSL for SHA-256 and
 * HMAC. A request is reduced to a canonical text: method, encoded path, sorted query, sorted
 * lowercased headers, the names of the signed headers and the payload hash. That text is hashed
 * into a string to sign, which is HMACed with a key derived from the secret through the day,
 * region and service. AuthorizationHeader carries the result in a header, while PresignQuery
 * carries the credential fields and the signature in the query instead.
 */
#include "pkg/minio/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <stdexcept>

namespace minio::sigv4 {

// Lowercase, two digits per byte with the high nibble first; byte 0x3A becomes "3a", so a 32-byte
// digest yields 64 characters.
std::string Hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0f]);
    }
    return out;
}

// The EVP context is held untyped and cast at each use. A failed allocation or init throws, so
// every live Sha256 has a ready context.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 init failed");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(const void* data, size_t len) {
    if (len > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, len);
}

// Finishes the digest; for SHA-256 n is 32, giving the 64 hex digits that signing and payload
// hashes use.
std::string Sha256::FinalHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &n);
    return Hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

std::string Sha256Hex(std::string_view data) {
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.FinalHex();
}

// Returns raw bytes rather than hex, because SigningKey feeds each result in as the next key.
std::string HmacSha256(std::string_view key, std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &n);
    return std::string(reinterpret_cast<const char*>(md), n);
}

// Keeps only unreserved characters and encodes every other byte as uppercase %XX. A multi-byte
// UTF-8 character becomes one escape per byte, and a space becomes "%20". Slash is kept for paths
// and escaped when encodeSlash is set, so "a/b" becomes "a%2Fb".
std::string UriEncode(std::string_view s, bool encodeSlash) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (c == '/' && !encodeSlash)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

// Formats the time in UTC as 16 characters: eight date digits, 'T', six time digits and 'Z'. Day
// relies on this fixed width to take the first eight.
std::string AmzDate(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// Both key and value are encoded with slashes escaped, and the encoded pairs are then sorted by
// key and then by value. An empty value keeps its '=', so {"location",""} yields "location=".
std::string CanonicalQuery(const Pairs& query) {
    std::vector<std::pair<std::string, std::string>> enc;
    enc.reserve(query.size());
    for (const auto& [k, v] : query) enc.emplace_back(UriEncode(k, true), UriEncode(v, true));
    std::sort(enc.begin(), enc.end());
    std::string out;
    for (const auto& [k, v] : enc) {
        if (!out.empty()) out.push_back('&');
        out += k;
        out.push_back('=');
        out += v;
    }
    return out;
}

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Header value as signed: outer blanks removed, inner runs of blanks made one.
std::string TrimValue(std::string_view v) {
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

std::string Day(std::string_view amzDate) { return std::string(amzDate.substr(0, 8)); }

}  // namespace

// Fills signedHeaders as a side result: the sorted lowercase names joined by ';', such as
// "host;x-amz-content-sha256;x-amz-date".
std::string CanonicalRequest(const Request& req, std::string& signedHeaders) {
    // Names sorted; repeated headers joined with commas in the order given.
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) {
        auto& slot = headers[Lower(name)];
        if (!slot.empty()) slot.push_back(',');
        slot += TrimValue(value);
    }
    std::string canonicalHeaders;
    signedHeaders.clear();
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ":" + value + "\n";
        if (!signedHeaders.empty()) signedHeaders.push_back(';');
        signedHeaders += name;
    }
    // An empty path is signed as the root "/".
    std::string path = req.path.empty() ? "/" : req.path;
    return req.method + "\n" + UriEncode(path, false) + "\n" + CanonicalQuery(req.query) + "\n" +
           canonicalHeaders + "\n" + signedHeaders + "\n" + req.payloadHash;
}

std::string Scope(std::string_view amzDate, const Credentials& cred) {
    return Day(amzDate) + "/" + cred.region + "/" + cred.service + "/aws4_request";
}

std::string StringToSign(std::string_view amzDate, const Credentials& cred, std::string_view canonicalRequest) {
    return "AWS4-HMAC-SHA256\n" + std::string(amzDate) + "\n" + Scope(amzDate, cred) + "\n" +
           Sha256Hex(canonicalRequest);
}

// Each HMAC step narrows the key to the day, then the region, then the service, so a key is valid
// only for that scope.
std::string SigningKey(const Credentials& cred, std::string_view amzDate) {
    std::string k = HmacSha256("AWS4" + cred.secretAccessKey, Day(amzDate));
    k = HmacSha256(k, cred.region);
    k = HmacSha256(k, cred.service);
    return HmacSha256(k, "aws4_request");
}

namespace {

std::string SignCanonical(const Credentials& cred, std::string_view amzDate, const std::string& canonical) {
    return Hex(HmacSha256(SigningKey(cred, amzDate), StringToSign(amzDate, cred, canonical)));
}

}  // namespace

// Works like AuthorizationHeader but returns only the hex signature and discards the signed-header
// list.
std::string Signature(const Credentials& cred, const Request& req, std::string_view amzDate) {
    std::string signedHeaders;
    return SignCanonical(cred, amzDate, CanonicalRequest(req, signedHeaders));
}

std::string AuthorizationHeader(const Credentials& cred, const Request& req, std::string_view amzDate) {
    std::string signedHeaders;
    std::string canonical = CanonicalRequest(req, signedHeaders);
    return "AWS4-HMAC-SHA256 Credential=" + cred.accessKeyID + "/" + Scope(amzDate, cred) +
           ",SignedHeaders=" + signedHeaders + ",Signature=" + SignCanonical(cred, amzDate, canonical);
}

std::string PresignQuery(const Credentials& cred, std::string_view method, std::string_view host,
                         std::string_view path, const Pairs& query, std::string_view amzDate,
                         int64_t expiresSeconds) {
    Request req;
    req.method = std::string(method);
    req.path = std::string(path);
    req.query = query;
    // These fields become part of the canonical query and are sorted among any caller pairs before
    // signing.
    req.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
    req.query.emplace_back("X-Amz-Credential", cred.accessKeyID + "/" + Scope(amzDate, cred));
    req.query.emplace_back("X-Amz-Date", std::string(amzDate));
    req.query.emplace_back("X-Amz-Expires", std::to_string(expiresSeconds));
    req.query.emplace_back("X-Amz-SignedHeaders", "host");
    req.headers = {{"host", std::string(host)}};
    req.payloadHash = std::string(kUnsignedPayload);
    std::string signedHeaders;
    std::string canonical = CanonicalRequest(req, signedHeaders);
    // The signature is appended after the sorted query, not inside it, because it cannot sign
    // itself.
    return CanonicalQuery(req.query) + "&X-Amz-Signature=" + SignCanonical(cred, amzDate, canonical);
}

}  // namespace minio::sigv4
