#pragma once
// AWS Signature Version 4 for S3 requests: the canonical request, the string
// to sign, the signing key, and the two forms a signature travels in (the
// Authorization header and the presigned query string).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace minio::sigv4 {

// Payload hash that tells the store the body is not covered by the signature.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
// SHA-256 of an empty body, hex.
inline constexpr std::string_view kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Credentials {
    std::string accessKeyID;
    std::string secretAccessKey;
    std::string region;
    std::string service = "s3";
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;       // "GET", "PUT", ...
    std::string path;         // decoded object path, e.g. "/bucket/a b.txt"
    Pairs query;              // decoded names and values
    Pairs headers;            // every header to sign (names in any case)
    std::string payloadHash;  // hex SHA-256 of the body, or UNSIGNED-PAYLOAD
};

// Lower-case hex of raw bytes.
std::string Hex(std::string_view bytes);
// Hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);
// Raw HMAC-SHA256.
std::string HmacSha256(std::string_view key, std::string_view data);

// Incremental SHA-256 for content that is read piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, size_t len);
    std::string FinalHex();

private:
    void* ctx_;
};

// Percent-encoding of S3: every byte but A-Z a-z 0-9 - _ . ~ is written as
// %XX (upper-case hex); '/' stays as it is unless `encodeSlash`.
std::string UriEncode(std::string_view s, bool encodeSlash);

// "20130524T000000Z" for a point in time (UTC).
std::string AmzDate(std::chrono::system_clock::time_point t);

// The query string in canonical form: names and values encoded, sorted.
std::string CanonicalQuery(const Pairs& query);

// Canonical request; `signedHeaders` receives the list of signed header names.
std::string CanonicalRequest(const Request& req, std::string& signedHeaders);

// "<date>/<region>/<service>/aws4_request"
std::string Scope(std::string_view amzDate, const Credentials& cred);

std::string StringToSign(std::string_view amzDate, const Credentials& cred,
                         std::string_view canonicalRequest);

// Raw signing key derived from the secret, the day, the region and the service.
std::string SigningKey(const Credentials& cred, std::string_view amzDate);

// Hex signature of a request at `amzDate` ("YYYYMMDDTHHMMSSZ").
std::string Signature(const Credentials& cred, const Request& req, std::string_view amzDate);

// Value of the Authorization header for `req`, which must already carry the
// host, x-amz-date and x-amz-content-sha256 headers it is sent with.
std::string AuthorizationHeader(const Credentials& cred, const Request& req, std::string_view amzDate);

// Query string of a presigned request (without the leading '?'): the
// request's own query plus the X-Amz-* parameters and the signature. Only the
// host header is signed; the payload is unsigned.
std::string PresignQuery(const Credentials& cred, std::string_view method, std::string_view host,
                         std::string_view path, const Pairs& query, std::string_view amzDate,
                         int64_t expiresSeconds);

}  // namespace minio::sigv4
